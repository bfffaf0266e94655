#!/usr/bin/env bash
# run.sh - install what the server needs, build it and run it in the foreground
# on the default profile kept in this checkout (profile/): its own registry
# file, base directory and runtime directory. Not as root, the servers listen
# on ports above 1024; the server prints the ports it really listens on.
# Extra arguments go to qelta.
set -euo pipefail
cd "$(dirname "$0")/.."
top=$PWD

bash scripts/deps.sh build
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQELTA_TESTS=OFF >/dev/null
cmake --build build/release -j "$(nproc)" --target qelta qeltasvc qeltawiz qeltaremove

prof=$top/profile
mkdir -p "$prof/base" "$prof/run"
chmod 700 "$prof/run"
export QELTA_REGISTRY=$prof/qelta.reg
export QELTA_RUNTIME_DIR=$prof/run
if [ ! -f "$QELTA_REGISTRY" ]; then
  if [ "$(id -u)" -eq 0 ]; then
    pop3=110 smtp=25 pass=106 finger=79 admin=5106 ldap=389
  else
    pop3=1110 smtp=1025 pass=1106 finger=1079 admin=5106 ldap=1389
  fi
  hex() { printf 'dword:%08x' "$1"; }
  umask 077
  cat >"$QELTA_REGISTRY" <<REG
REGEDIT4

[HKEY_LOCAL_MACHINE\\Software\\Hollin\\QELTA]
"BasePath"="$prof/base"
"Pop3ClientPort"=$(hex $pop3)
"SmtpClientPort"=$(hex $smtp)
"PasswordClientPort"=$(hex $pass)
"FingerClientPort"=$(hex $finger)
"AdminClientPort"=$(hex $admin)
"LdapClientPort"=$(hex $ldap)

REG
fi
# One server per profile: a second run.sh would only hand its command line
# to the running one, which is not what was asked.
pidfile=$prof/run/qelta.pid
if [ -f "$pidfile" ]; then
  pid=$(cat "$pidfile")
  if [ -n "$pid" ] && kill -0 "$pid" 2>/dev/null &&
     [ "$(readlink "/proc/$pid/exe" 2>/dev/null)" = "$top/build/release/qelta" ]; then
    echo "qelta: already running (pid $pid) on $QELTA_REGISTRY - stop it with Ctrl-C in its terminal or: kill $pid" >&2
    exit 1
  fi
fi
echo $$ >"$pidfile"
# The server itself says which ports it listens on (and which it could not
# take) on standard error, and which registry file and base directory it uses.
echo "qelta: starting (Ctrl-C shuts down)"
exec build/release/qelta "$@"
