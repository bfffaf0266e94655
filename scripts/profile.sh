#!/usr/bin/env bash
# profile.sh DIR - the try-out profile that run.sh runs on: DIR/qelta.reg
# (written only when missing), the base directory DIR/base and the runtime
# directory DIR/run. As root the servers get the standard ports, otherwise
# (or with QELTA_HIGH_PORTS=1) ports above 1024: POP3 1110, SMTP 1025,
# password 1106, Finger 1079, administration 5106, LDAP 1389. Local mail
# domain "localhost", so mail to postmaster@localhost stays here.
set -euo pipefail
prof=${1:?usage: profile.sh DIR}
mkdir -p "$prof/base" "$prof/run"
chmod 700 "$prof/run"
reg=$prof/qelta.reg
[ -f "$reg" ] && exit 0
if [ "$(id -u)" -eq 0 ] && [ "${QELTA_HIGH_PORTS:-0}" != 1 ]; then
  pop3=110 smtp=25 pass=106 finger=79 admin=5106 ldap=389
else
  pop3=1110 smtp=1025 pass=1106 finger=1079 admin=5106 ldap=1389
fi
# The registry file keeps DWORDs in hex: 1110 is dword:00000456.
hex() { printf 'dword:%08x' "$1"; }
umask 077
cat >"$reg" <<REG
REGEDIT4

[HKEY_LOCAL_MACHINE\\Software\\Hollin\\QELTA]
"BasePath"="$prof/base"
"Pop3ClientPort"=$(hex $pop3)
"SmtpClientPort"=$(hex $smtp)
"PasswordClientPort"=$(hex $pass)
"FingerClientPort"=$(hex $finger)
"AdminClientPort"=$(hex $admin)
"LdapClientPort"=$(hex $ldap)
"LocalDomains"="localhost"
"DefaultDomain"="localhost"
"LdapAcceptVersion3"=dword:00000001

REG
