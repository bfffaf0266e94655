#!/usr/bin/env bash
# check-package.sh - build the Debian package in a Release build directory
# (build/package) and check it: the files and where they go, the conffile,
# the maintainer scripts, dependencies found from the linked libraries, and
# lintian without errors.
set -euo pipefail
cd "$(dirname "$0")/.."

dir=build/package
cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Release -DQELTA_TESTS=OFF >/dev/null
cmake --build "$dir" -j "$(nproc)" >/dev/null
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$dir/CMakeCache.txt")
deb=$dir/qelta_${version}_amd64.deb
rm -f "$deb"
fail() { echo "check-package: $*" >&2; exit 1; }
out=$(cd "$dir" && cpack -G DEB 2>&1) || { echo "$out"; fail "cpack failed"; }
contents=$(dpkg-deb --contents "$deb")
for f in ./usr/bin/qelta ./usr/bin/qeltasvc ./usr/bin/qeltawiz ./usr/bin/qeltaremove \
         ./lib/systemd/system/qelta.service ./etc/qelta/qelta.reg \
         ./usr/share/doc/qelta/copyright ./usr/share/doc/qelta/changelog.gz; do
  grep -q " $f\$" <<<"$contents" || fail "$deb lacks $f"
done
grep -q -- "-rw------- root/root .* ./etc/qelta/qelta.reg\$" <<<"$contents" ||
  fail "the registry file is not root's with mode 0600"
[ "$(dpkg-deb --ctrl-tarfile "$deb" | tar -xOf - ./conffiles)" = /etc/qelta/qelta.reg ] ||
  fail "/etc/qelta/qelta.reg is not the one conffile"
info=$(dpkg-deb --info "$deb")
for script in postinst prerm postrm; do
  grep -Eq "^ +[0-9]+ bytes, +[0-9]+ lines +\* +$script " <<<"$info" || fail "no executable $script"
done
depends=$(dpkg-deb --field "$deb" Depends)
for lib in libc6 libssl3 libstdc++6 passwd; do
  grep -q "\\b$lib\\b" <<<"$depends" || fail "Depends ($depends) lacks $lib"
done
grep -q asan <<<"$depends" && fail "Depends names a sanitizer library: $depends"
[ "$(dpkg-deb --field "$deb" Package Version Architecture | tr '\n' ' ')" = \
  "Package: qelta Version: $version Architecture: amd64 " ] || fail "wrong package fields"
unit=$(dpkg-deb --fsys-tarfile "$deb" | tar -xOf - ./lib/systemd/system/qelta.service)
for line in 'ExecStart="/usr/bin/qeltasvc"' User=qelta 'Environment="QELTA_REGISTRY=/etc/qelta/qelta.reg"'; do
  grep -qxF "$line" <<<"$unit" || fail "the unit lacks $line"
done
# Warnings are shown; an error fails the check.
rc=0
report=$(lintian --fail-on error --suppress-tags no-manual-page "$deb" 2>&1) || rc=$?
grep -v 'running with root privileges' <<<"$report" || true
[ $rc -eq 0 ] || fail "lintian reports errors"
echo "check-package: $deb is sound"
