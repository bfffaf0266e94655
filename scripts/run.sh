#!/usr/bin/env bash
# run.sh - install what the server needs, build it and run it in the foreground
# on the default profile kept in this checkout (profile/): its own registry
# file, base directory and runtime directory. Not as root, the servers listen
# on ports above 1024, which are printed. Extra arguments go to qelta.
set -euo pipefail
cd "$(dirname "$0")/.."
top=$PWD

bash scripts/deps.sh build
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQELTA_TESTS=OFF >/dev/null
cmake --build build/release -j "$(nproc)" --target qelta qeltasvc qeltawiz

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
port() { sed -n "s/^\"$1\"=dword:\([0-9a-fA-F]*\).*/\1/p" "$QELTA_REGISTRY" | head -n1; }
for s in Pop3 Smtp Password Finger Admin Ldap; do
  v=$(port ${s}ClientPort)
  [ -n "$v" ] && echo "qelta: $s server port $((16#$v))"
done
echo "qelta: registry $QELTA_REGISTRY, logs in $prof/base (Ctrl-C shuts down)"
exec build/release/qelta "$@"
