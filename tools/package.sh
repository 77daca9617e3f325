#!/usr/bin/env bash
# Builds the Debian package of mx40 and prints its path as the last line.
#
#   tools/package.sh [DIR]
#       A Release build of mxc_ibm, mxc_nec and mx40sim for /usr into DIR (default build-package),
#       then DIR/mx40_VERSION_ARCH.deb: the three programs in /usr/bin, their manual pages in
#       /usr/share/man/man1, README.md, docs/ and the copyright file in /usr/share/doc/mx40.
#       Installs what is missing on a Debian machine (the build's compiler, CMake and make, and
#       dpkg-dev for dpkg-buildflags and dpkg-shlibdeps). The build says nothing unless it fails; then its whole log
#       goes to standard error.
#
# The package is put together with dpkg-deb from a staged tree rather than with CPack: the whole
# recipe stands here in one place, and each of Debian's rules that CPack leaves to its configuration
# is one plain step (Debian's hardening flags from dpkg-buildflags, manual pages and larger documents
# compressed with gzip -9n, programs stripped as dh_strip does, md5sums, files owned by root, Depends
# from dpkg-shlibdeps).
#
# The version is the one the programs report (the project's VERSION in CMakeLists.txt). Dates come
# from SOURCE_DATE_EPOCH, else from the last commit, so that a rebuild of a commit keeps its dates.
# MX40_MAINTAINER sets the Maintainer field ("Name <address>"); without it the field holds a
# placeholder.
set -euo pipefail
cd "$(dirname "$0")/.."
dir=${1:-build-package}

need=()
command -v dpkg-shlibdeps >/dev/null || need+=(dpkg-dev)
command -v strip >/dev/null || need+=(binutils)
if [ ${#need[@]} -gt 0 ]; then
  echo "package: installing ${need[*]}" >&2
  sudo=""
  [ "$(id -u)" = 0 ] || sudo="sudo"
  { $sudo apt-get update -qq || true; DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq "${need[@]}"; } >&2
fi

# Debian's compiler and linker flags, with every hardening feature (bindnow included).
export DEB_BUILD_MAINT_OPTIONS=hardening=+all
cxxflags="$(dpkg-buildflags --get CPPFLAGS) $(dpkg-buildflags --get CXXFLAGS)"
ldflags=$(dpkg-buildflags --get LDFLAGS)
tools/setup.sh --programs "$dir" -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX=/usr \
  "-DCMAKE_CXX_FLAGS=$cxxflags" "-DCMAKE_EXE_LINKER_FLAGS=$ldflags" >&2

version=$("$dir/mxc_ibm" --version | cut -d' ' -f2)
arch=$(dpkg --print-architecture)
epoch=${SOURCE_DATE_EPOCH:-$(git log -1 --format=%ct 2>/dev/null || date +%s)}
# A placeholder that no mail reaches (the .invalid domain) until the project names a maintainer.
maintainer=${MX40_MAINTAINER:-mx40 developers <mx40-developers@example.invalid>}

root="$dir/package-root"
rm -rf "$root"
DESTDIR="$root" cmake --install "$dir" >/dev/null
doc="$root/usr/share/doc/mx40"
mkdir -p "$doc/docs"
install -m 0644 README.md "$doc/"
install -m 0644 docs/*.md "$doc/docs/"
install -m 0644 packaging/copyright "$doc/"
{
  echo "mx40 ($version) unstable; urgency=medium"
  echo
  echo "  * Release $version."
  echo
  echo " -- $maintainer  $(date -u -R -d "@$epoch")"
} >"$doc/changelog"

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
programs=$(realpath "$root"/usr/bin/* "$root"/usr/libexec/mx40/*)
depends=$(cd "$shlibs" && dpkg-shlibdeps -O $programs 2>/dev/null | sed -n 's/^shlibs:Depends=//p')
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
SOURCE_DATE_EPOCH=$epoch dpkg-deb --root-owner-group -Zxz --build "$root" "$deb" >/dev/null
realpath "$deb"
