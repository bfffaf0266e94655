#!/usr/bin/env bash
# run.sh - run every benchmark and print one line per figure.
#
# Builds qelta (Release) in build/bench unless QELTA_BIN names a program, then
# runs the SMTP acceptance and queue drain (against Postfix), POP3 download
# (against Dovecot), provider collection (against fetchmail and getmail6), LDAP
# searches (against slapd) and memory benchmarks one after the other. Each sets its peers up in temporary
# directories on loopback ports and removes them afterwards, also when it
# fails or is interrupted. Needs root: the peers change user ids.
#
#   bench/run.sh            the full sizes (10,000 messages, 500 sessions, 100 MB)
#   BENCH_QUICK=1 bench/run.sh   small sizes, to check that everything runs
set -uo pipefail
cd "$(dirname "$0")/.."
top=$PWD

if [ "$(id -u)" -ne 0 ]; then
  echo "bench/run.sh: must run as root (Postfix and Dovecot switch to their own users)" >&2
  exit 1
fi
for tool in smtp-source postfix dovecot fetchmail getmail slapd slapadd; do
  command -v "$tool" >/dev/null || { echo "bench/run.sh: $tool missing (scripts/deps.sh test)" >&2; exit 1; }
done

if [ -z "${QELTA_BIN:-}" ]; then
  cmake -S . -B build/bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DQELTA_TESTS=OFF >/dev/null || exit 1
  cmake --build build/bench -j "$(nproc)" --target qelta >/dev/null || exit 1
  export QELTA_BIN=$top/build/bench/qelta
fi

if [ "${BENCH_QUICK:-0}" = 1 ]; then
  smtp_args=(--messages 500 --rounds 1) pop3_args=(--messages 500 --rounds 1) many_sessions=50
  collect_args=(--messages 500 --rounds 1) drain_args=(--messages 500 --rounds 1)
  mem_args=(--sessions 50 --message-mb 10)
  rcpt_args=(--messages 50 --rounds 1) large_args=(--sizes-mb 1 10 --rounds 1)
  list_args=(--counts 100 1000 --rounds 1) ldap_args=(--searches 200 --rounds 1)
  post_args=(--members 200 --rounds 1) console_args=(--users 100 --messages 1000 --rounds 1)
  disk_files=2000
else
  smtp_args=() pop3_args=() mem_args=() collect_args=() rcpt_args=() large_args=() list_args=()
  many_sessions=500
  drain_args=() ldap_args=() post_args=() console_args=() disk_files=10000
fi

# What each figure leaves is moved here and deleted once at the end (see
# benchlib.discard): a large deletion would slow the next figure's disk.
BENCH_TRASH=$(mktemp -d /tmp/qelta-bench-trash-XXXXXX)
export BENCH_TRASH
trap 'rm -rf "$BENCH_TRASH"' EXIT

# The disk's own limit for the steps a server takes before "250": files of
# 10 KB written, synced, renamed and their directory synced, by 20 threads.
disk_tool=$top/build/bench/disk_limit
mkdir -p "$(dirname "$disk_tool")"
g++ -O2 -std=c++20 -pthread -o "$disk_tool" bench/disk_limit.cpp || exit 1
disk_dir=$(mktemp -d /tmp/qelta-bench-disk-XXXXXX)
rate=$("$disk_tool" "$disk_dir" "$disk_files" 20 10240)
printf '%-44s %12s %s\n' "disk: 10 KB files written+synced+renamed, 20 thr" "$rate" "files/s"
mv "$disk_dir" "$BENCH_TRASH/"

child=
trap '[ -n "$child" ] && kill -TERM "$child" 2>/dev/null; wait; rm -rf "$BENCH_TRASH"; exit 130' INT TERM HUP
failed=0
run() {
  /usr/bin/python3 "$top/bench/$1" "${@:2}" &
  child=$!
  wait "$child" || { echo "bench/run.sh: $1 failed" >&2; failed=1; }
  child=
}
run smtp_accept.py "${smtp_args[@]}"
run smtp_accept.py "${smtp_args[@]}" --sessions "$many_sessions"
run smtp_recipients.py "${rcpt_args[@]}"
run list_post.py "${post_args[@]}"
run smtp_large.py "${large_args[@]}"
run smtp_drain.py "${drain_args[@]}"
run pop3_download.py "${pop3_args[@]}"
run pop3_collect.py "${collect_args[@]}"
run pop3_listing.py "${list_args[@]}"
run ldap_search.py "${ldap_args[@]}"
run console_pages.py "${console_args[@]}"
run memory.py "${mem_args[@]}"
exit $failed
