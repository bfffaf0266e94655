#!/usr/bin/env bash
# run.sh - install what the server needs, build it and run it in the foreground
# on the default profile kept in this checkout (profile/): its own registry
# file, base directory and runtime directory, made by profile.sh. Not as root,
# the servers listen on ports above 1024; the server prints the ports it
# really listens on.
# Extra arguments go to qelta.
set -euo pipefail
cd "$(dirname "$0")/.."
top=$PWD

bash scripts/deps.sh build
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQELTA_TESTS=OFF >/dev/null
cmake --build build/release -j "$(nproc)" --target qelta qeltasvc qeltawiz qeltaremove

prof=$top/profile
bash scripts/profile.sh "$prof"
export QELTA_REGISTRY=$prof/qelta.reg
export QELTA_RUNTIME_DIR=$prof/run
# One server per base directory: the running one holds the lock on QELTA.PID
# there (whichever build it is), and a second start would only hand it its
# command line. Say so, and what to do, instead of seeming to start.
base=$(sed -n 's/^"BasePath"="\(.*\)"\r*$/\1/p' "$QELTA_REGISTRY" | head -n 1 | sed 's/\\\\/\\/g')
base=${base:-$prof/base}
lock=$base/QELTA.PID
if [ -f "$lock" ] && ! flock -n "$lock" true 2>/dev/null; then
  pid=$(head -n 1 "$lock")
  echo "run.sh: a QELTA server already runs on $base (pid $pid), perhaps an older build;" >&2
  echo "run.sh: it was left running. Stop it with: QELTA_REGISTRY=$QELTA_REGISTRY build/release/qelta /SHUTDOWN" >&2
  echo "run.sh: (or kill $pid), then run this again." >&2
  exit 1
fi
rm -f "$prof/run/qelta.pid"   # kept by earlier versions of this script
# The server itself says which ports it listens on (and which it could not
# take) on standard error, and which registry file and base directory it uses.
echo "run.sh: starting build/release/qelta on $QELTA_REGISTRY (Ctrl-C shuts it down)"
exec build/release/qelta "$@"
