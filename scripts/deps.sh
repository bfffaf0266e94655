#!/usr/bin/env bash
# deps.sh - install the Debian packages QELTA needs to build, run or test.
#
#   scripts/deps.sh build   compiler, CMake and the libraries
#   scripts/deps.sh test    the above plus test libraries, clang for fuzzing
#                           and the peer programs the integration tests drive
#
# Idempotent: packages already present are not touched, so a second run is quick.
# Runs apt-get directly as root, through sudo otherwise.
set -euo pipefail

kind=${1:-build}
pkgs=(build-essential g++ cmake ninja-build pkg-config nlohmann-json3-dev libcpp-httplib-dev libssl-dev libjs-chart.js)
if [ "$kind" = test ]; then
  pkgs+=(libgtest-dev libgmock-dev libbenchmark-dev clang libclang-rt-14-dev python3
         curl swaks fetchmail getmail6 dovecot-pop3d ldap-utils finger postfix iproute2
         python3-aiosmtpd mutt msmtp openssl netcat-openbsd util-linux strace
         libnet-ssleay-perl libio-socket-ssl-perl libio-socket-inet6-perl slapd
         dpkg-dev lintian file chromium chromium-driver python3-selenium)
fi

missing=()
for p in "${pkgs[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

SUDO=
if [ "$(id -u)" -ne 0 ]; then
  if ! command -v sudo >/dev/null 2>&1; then
    echo "deps.sh: these packages are missing: ${missing[*]}" >&2
    echo "deps.sh: install them as root (there is no sudo here), then run this again:" >&2
    echo "  su -c 'apt-get update && apt-get install -y --no-install-recommends ${missing[*]}'" >&2
    exit 1
  fi
  SUDO=sudo
fi
echo "deps.sh: installing ${missing[*]}" >&2
export DEBIAN_FRONTEND=noninteractive
# Postfix is wanted only for its smtp-sink/smtp-source tools and slapd only for
# the private one the LDAP benchmark runs: no configuration, and no package may
# start a service while we install.
echo "postfix postfix/main_mailer_type select No configuration" | $SUDO debconf-set-selections
policy=/usr/sbin/policy-rc.d
added_policy=0
if [ ! -e "$policy" ]; then
  printf '#!/bin/sh\nexit 101\n' | $SUDO tee "$policy" >/dev/null
  $SUDO chmod 755 "$policy"
  added_policy=1
fi
trap '[ $added_policy = 1 ] && $SUDO rm -f "$policy"' EXIT
$SUDO apt-get -o DPkg::Lock::Timeout=900 update -qq
$SUDO apt-get -o DPkg::Lock::Timeout=900 install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
