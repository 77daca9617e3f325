#!/usr/bin/env bash
# Checks the Debian package of tools/package.sh.
#
#   check_package.sh contents SOURCE-DIR BUILD VERSION
#       Builds it into BUILD (a tree of its own) and fails unless dpkg-deb lists the three programs,
#       their manual pages (compressed, the same pages as the build made), the copyright file (the
#       source's) and the changelog, nothing outside /usr, control fields that name the package, the
#       project's version and the C and C++ libraries among its dependencies, and documents that
#       name the programs as installed rather than in a build tree; where lintian is installed, it
#       must say nothing of the copyright or the Maintainer field. The programs, as the package
#       installs them (unpacked into a scratch root), must give their version and do a short job:
#       each controller against the built-in unit, and against the packaged mx40sim on a pty.
#   check_package.sh reproducible SOURCE-DIR BUILD
#       Copies the source tree without git into BUILD and builds the package twice there, from
#       another folder and with relative DIRs: each run must print only the package's path, in that
#       folder, and the two packages must be the same byte for byte.
set -euo pipefail
mode=$1
src=$2
build=$3
version=${4:-}

failures=0
fail() {
  echo "package check: $*" >&2
  failures=$((failures + 1))
}

if [ "$mode" = reproducible ]; then
  rm -rf "$build"
  mkdir -p "$build/tree" "$build/here"
  tar -C "$src" --exclude=./.git --exclude='./build*' -cf - . | tar -C "$build/tree" -xf -
  for run in 1 2; do
    (cd "$build/here" && ../tree/tools/package.sh "out$run" >"../stdout$run" 2>"../stderr$run") ||
      { cat "$build/stderr$run" >&2; fail "run $run failed"; exit 1; }
    [ ! -s "$build/stderr$run" ] || fail "run $run wrote to standard error: $(head -c 2000 "$build/stderr$run")"
    output=$(cat "$build/stdout$run")
    [ "$(wc -l <"$build/stdout$run")" = 1 ] || fail "run $run printed more than the package's path: $output"
    case "$output" in
      "$(realpath "$build/here")/out$run/mx40_"*.deb) ;;
      *) fail "run $run did not put the package into out$run of the current folder: $output" ;;
    esac
  done
  [ "$failures" = 0 ] || exit 1
  cmp "$(cat "$build/stdout1")" "$(cat "$build/stdout2")" ||
    { echo "package check: two builds of one tree without git differ" >&2; exit 1; }
  echo "package check: two builds, the same bytes: $(cat "$build/stdout1")"
  exit 0
fi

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
  [ "$page" = "$(cat "$build/man/$program.1")" ] || fail "$program.1.gz is not the $program.1 its build made"
done
expect_entry -rw-r--r-- ./usr/share/doc/mx40/copyright
expect_entry -rw-r--r-- ./usr/share/doc/mx40/changelog.gz
copyright=$(dpkg-deb --fsys-tarfile "$deb" | tar -xOf - ./usr/share/doc/mx40/copyright)
[ "$copyright" = "$(cat "$src/packaging/copyright")" ] || fail "the copyright file is not packaging/copyright"
# The documents as installed: "mx40sim --pty", not "build/mx40sim --pty".
docs=$(dpkg-deb --fsys-tarfile "$deb" | tar -xOf - --wildcards './usr/share/doc/mx40/docs/*' | zcat -f)
in_build_tree=$(grep -oE '(^|[^[:alnum:]_/.-])build/(mxc_ibm|mxc_nec|mx40sim)' <<<"$docs" || true)
[ -z "$in_build_tree" ] || fail "the packaged documents name programs in a build tree: $in_build_tree"
[ "$(grep -c 'mx40sim --pty' <<<"$docs")" -gt 0 ] || fail "the packaged documents lost their examples"
if command -v lintian >/dev/null; then
  complaints=$(lintian --tag-display-limit 0 "$deb" 2>&1 | grep -E 'copyright|contact|mail' || true)
  [ -z "$complaints" ] || fail "lintian: $complaints"
fi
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

# The programs as installed: unpacked into a scratch root, run from there.
root=$(mktemp -d "$build/root.XXXXXX")
sim_pid=
cleanup() {
  if [ -n "$sim_pid" ]; then kill "$sim_pid" 2>/dev/null || true; fi
  rm -rf "$root"
}
trap cleanup EXIT
dpkg-deb -x "$deb" "$root"
bin=$root/usr/bin
for program in mxc_ibm mxc_nec; do
  got=$("$bin/$program" --version 2>&1) || fail "$program --version: status $?"
  [ "$got" = "$program $version (Marvix Controler V1.00)" ] || fail "$program --version: '$got'"
done
got=$("$bin/mx40sim" --version 2>&1) || fail "mx40sim --version: status $?"
[ "$got" = "mx40sim $version (system ROM 1.00)" ] || fail "mx40sim --version: '$got'"

# A device select and Q, as the controllers print it.
printf 'Marvix Controler V1.00  (C) mx40 developers\nSYSTEM ROM ver1.00\n*Device select\nOK: code = 27  128KBYTE EPROM\n     \r\n' >"$root/job.expected"
run_job() { # PROGRAM COM1: fails unless the job prints exactly job.expected and ends with status 0
  local status=0
  MXC_COM1=$2 "$bin/$1" T27 Q </dev/null >"$root/job.out" 2>&1 || status=$?
  [ "$status" = 0 ] || fail "$1 T27 Q against $2: status $status"
  cmp -s "$root/job.out" "$root/job.expected" || fail "$1 T27 Q against $2 printed: '$(cat "$root/job.out")'"
}
for program in mxc_ibm mxc_nec; do run_job "$program" sim:optime=0; done
"$bin/mx40sim" --pty --optime=0 >"$root/sim.out" 2>&1 &
sim_pid=$!
for _ in $(seq 100); do
  [ -s "$root/sim.out" ] && break
  sleep 0.05
done
pty=$(head -n1 "$root/sim.out")
if [ -c "$pty" ]; then
  for program in mxc_ibm mxc_nec; do run_job "$program" "$pty"; done
else
  fail "mx40sim --pty gave no pty: '$(cat "$root/sim.out")'"
fi

[ "$failures" = 0 ] || exit 1
echo "package check: $deb"
