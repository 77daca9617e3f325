#!/usr/bin/env bash
# Builds the Debian package of mx40 and prints its path as the last line.
#
#   tools/package.sh [DIR]
#       A Release build of mxc_ibm, mxc_nec and mx40sim for /usr into DIR (default build-package in
#       the source tree; a relative DIR is taken from the current folder), then
#       DIR/mx40_VERSION_ARCH.deb: the three programs in /usr/bin, their manual pages in
#       /usr/share/man/man1, README.md, docs/, the changelog and the copyright file in
#       /usr/share/doc/mx40. Installs what is missing on a Debian machine (the build's compiler,
#       CMake and make, and dpkg-dev for dpkg-buildflags, dpkg-shlibdeps and dpkg-parsechangelog).
#       Says nothing but that path unless a step fails; then that step's log goes to standard error.
#
# The package is put together with dpkg-deb from a staged tree rather than with CPack: the whole
# recipe stands here in one place, and each of Debian's rules that CPack leaves to its configuration
# is one plain step (Debian's hardening flags from dpkg-buildflags, manual pages and larger documents
# compressed with gzip -9n, programs stripped as dh_strip does, md5sums, files owned by root, Depends
# from dpkg-shlibdeps).
#
# The version is the one the programs report (the project's VERSION in CMakeLists.txt), and
# packaging/changelog's first entry must be that version. Every date in the package is
# SOURCE_DATE_EPOCH, else the last commit's, else (a tree without git) that of the changelog's first
# entry, so that two builds of one tree give the same package byte for byte.
# MX40_MAINTAINER sets the Maintainer field ("Name <address>"); without it the field names the
# project's developers, in the .invalid domain that RFC 2606 keeps for names that reach no one:
# Debian's tools want an address there and the project has none.
set -euo pipefail
dir=$(realpath -m "${1:-$(dirname "$0")/../build-package}")
cd "$(dirname "$0")/.."
src=$(pwd -P)
mkdir -p "$dir"
log="$dir/package.log"
: >"$log"
# Runs a step with its output in the log, shown with the step's name if it fails.
quietly() {
  if ! "$@" >>"$log" 2>&1; then
    cat "$log" >&2
    echo "package: failed: $*" >&2
    exit 1
  fi
}

need=()
command -v dpkg-shlibdeps >/dev/null || need+=(dpkg-dev)
command -v strip >/dev/null || need+=(binutils)
if [ ${#need[@]} -gt 0 ]; then
  echo "package: installing ${need[*]}" >&2
  sudo=""
  [ "$(id -u)" = 0 ] || sudo="sudo"
  $sudo apt-get update -qq >>"$log" 2>&1 || true
  quietly env DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq "${need[@]}"
fi

# Debian's compiler and linker flags, with every hardening feature (bindnow included).
export DEB_BUILD_MAINT_OPTIONS=hardening=+all
# The build tree's path mapped away as dpkg-buildflags maps the source tree's, so that where DIR lies
# does not change the programs' build IDs.
cxxflags="$(dpkg-buildflags --get CPPFLAGS) $(dpkg-buildflags --get CXXFLAGS) -ffile-prefix-map=$(printf %q "$dir")=."
ldflags=$(dpkg-buildflags --get LDFLAGS)
# A packaged program names no page of the tree it was built in: that would make the programs depend on
# where DIR lies.
tools/setup.sh --programs "$dir" -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX=/usr -DMX40_BUILD_MAN_DIR= \
  "-DCMAKE_CXX_FLAGS=$cxxflags" "-DCMAKE_EXE_LINKER_FLAGS=$ldflags" >&2

version=$("$dir/mxc_ibm" --version | cut -d' ' -f2)
arch=$(dpkg --print-architecture)
changelog_version=$(dpkg-parsechangelog -l packaging/changelog -SVersion)
if [ "$changelog_version" != "$version" ]; then
  echo "package: packaging/changelog begins with $changelog_version, the programs are $version: add an entry" >&2
  exit 1
fi
# The last commit's date only where this tree is a git work tree of its own, not a copy that lies
# inside another one.
last_commit() {
  [ "$(git rev-parse --show-toplevel 2>/dev/null)" = "$src" ] && git log -1 --format=%ct
}
epoch=${SOURCE_DATE_EPOCH:-$(last_commit || dpkg-parsechangelog -l packaging/changelog -STimestamp)}
maintainer=${MX40_MAINTAINER:-the mx40 developers <no-address@mx40.invalid>}

root="$dir/package-root"
rm -rf "$root"
quietly env DESTDIR="$root" cmake --install "$dir"
doc="$root/usr/share/doc/mx40"
mkdir -p "$doc/docs"
install -m 0644 README.md "$doc/"
install -m 0644 docs/*.md "$doc/docs/"
install -m 0644 packaging/copyright packaging/changelog "$doc/"
# The documents as an installed system has them: the programs on the PATH, not in a build tree.
sed -i -E 's#(^|[^[:alnum:]_/.-])build/(mxc_ibm|mxc_nec|mx40sim)\b#\1\2#g' "$doc"/docs/*.md

# Debian's rules for what goes in a package: programs without their symbols, manual pages and
# documents over 4 KiB compressed (not the copyright file), the changelog always.
strip --strip-unneeded --remove-section=.comment --remove-section=.note "$root"/usr/bin/* "$root"/usr/libexec/mx40/*
gzip -9n "$root"/usr/share/man/man1/*.1 "$doc/changelog"
find "$doc" -type f -name '*.md' -size +4k -exec gzip -9n {} +
find "$root" -type d -exec chmod 0755 {} +
find "$root" -type f -exec chmod 0644 {} +
chmod 0755 "$root"/usr/bin/* "$root"/usr/libexec/mx40/*

# dpkg-shlibdeps reads debian/control of the package being built; one with the package alone does.
shlibs=$(mktemp -d)
trap 'rm -rf "$shlibs"' EXIT
mkdir "$shlibs/debian"
printf 'Source: mx40\n\nPackage: mx40\nArchitecture: any\n' >"$shlibs/debian/control"
mapfile -t programs < <(realpath "$root"/usr/bin/* "$root"/usr/libexec/mx40/*)
if ! substvars=$(cd "$shlibs" && dpkg-shlibdeps -O "${programs[@]}" 2>>"$log"); then
  cat "$log" >&2
  echo "package: failed: dpkg-shlibdeps" >&2
  exit 1
fi
depends=$(sed -n 's/^shlibs:Depends=//p' <<<"$substvars")
[ -n "$depends" ] || { echo "package: dpkg-shlibdeps found no Depends" >&2; exit 1; }

mkdir "$root/DEBIAN"
(cd "$root" && find usr -type f | LC_ALL=C sort | xargs md5sum) >"$root/DEBIAN/md5sums"
chmod 0644 "$root/DEBIAN/md5sums"
cat >"$root/DEBIAN/control" <<CONTROL
Package: mx40
Version: $version
Architecture: $arch
Maintainer: $maintainer
Installed-Size: $(du -sk --exclude=DEBIAN "$root" | cut -f1)
Depends: $depends
Section: electronics
Priority: optional
Description: controllers for the Marvix-40 device programmer, and a simulator
 The Marvix-40 is a device programmer on an RS-232 line that writes, reads,
 verifies and erases EPROM, EEPROM and FLASH chips and holds its own buffer
 RAM. mxc_ibm (English or Japanese messages) and mxc_nec (the PC-9801 build,
 Japanese messages) control it from a serial port or USB serial adapter: they
 select devices, program and check them, and load and save the buffer in Intel
 HEX, Motorola S-record and binary form, interactively, from the command line
 or from response files for batch jobs.
 .
 mx40sim is a simulated Marvix-40 on a pseudo-terminal or serial port, for
 trying the controllers and testing scripts without hardware; the controllers
 also carry it inside (MXC_COM1=sim).
CONTROL
chmod 0644 "$root/DEBIAN/control"
find "$root" -exec touch -h -d "@$epoch" {} +

deb="$dir/mx40_${version}_${arch}.deb"
quietly env SOURCE_DATE_EPOCH="$epoch" dpkg-deb --root-owner-group -Zxz --build "$root" "$deb"
realpath "$deb"
