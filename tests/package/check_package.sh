#!/usr/bin/env bash
# Builds the Debian package with tools/package.sh into BUILD (a tree of its own) and fails unless
# dpkg-deb lists the three programs, their manual pages (compressed, the same pages as the source's)
# and the copyright file, nothing outside /usr, and control fields that name the package, the
# project's version and the C and C++ libraries among its dependencies.
#
#   check_package.sh SOURCE-DIR BUILD VERSION
set -euo pipefail
src=$1
build=$2
version=$3

failures=0
fail() {
  echo "package check: $*" >&2
  failures=$((failures + 1))
}

deb=$("$src/tools/package.sh" "$build" | tail -n1)
if [ ! -f "$deb" ]; then
  echo "package check: tools/package.sh did not end with the path of a package: '$deb'" >&2
  exit 1
fi

# "-rwxr-xr-x root/root 478832 2026-12-26 01:48 ./usr/bin/mxc_ibm": the mode, the owner, the path.
listing=$(dpkg-deb -c "$deb" | awk '{print $1, $2, $6}')
expect_entry() {
  grep -qxF -e "$1 root/root $2" <<<"$listing" || fail "no $2 ($1, root/root) in the package"
}
for program in mxc_ibm mxc_nec mx40sim; do
  expect_entry -rwxr-xr-x "./usr/bin/$program"
  expect_entry -rw-r--r-- "./usr/share/man/man1/$program.1.gz"
  page=$(dpkg-deb --fsys-tarfile "$deb" | tar -xOf - "./usr/share/man/man1/$program.1.gz" | gzip -dc)
  [ "$page" = "$(cat "$src/man/$program.1")" ] || fail "$program.1.gz is not man/$program.1"
done
expect_entry -rw-r--r-- ./usr/share/doc/mx40/copyright
outside=$(awk '{print $3}' <<<"$listing" | grep -v -e '^\./$' -e '^\./usr/' || true)
[ -z "$outside" ] || fail "files outside /usr: $outside"

field() { dpkg-deb -f "$deb" "$1"; }
[ "$(field Package)" = mx40 ] || fail "Package: $(field Package)"
[ "$(field Version)" = "$version" ] || fail "Version: $(field Version), not $version"
depends=", $(field Depends),"
for library in libc6 libstdc++6; do
  grep -qE ", *${library//+/\\+}( \(|,)" <<<"$depends" || fail "Depends has no $library: $(field Depends)"
done
[ -n "$(field Description)" ] || fail "no Description"

[ "$failures" = 0 ] || exit 1
echo "package check: $deb"
