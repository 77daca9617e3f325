#!/usr/bin/env bash
# Sets up a fresh Debian machine for mx40 and builds it. Installs only what is missing.
#
#   tools/setup.sh [DIR [CMAKE-OPTION...]]
#       Everything, tests and benchmarks included, with warnings as errors, into DIR (default build).
#       Needs the compiler, CMake, make, GoogleTest, Google Benchmark, the srecord tools, socat,
#       ser2net, sredird, python3-serial and tmux.
#   tools/setup.sh --programs DIR [CMAKE-OPTION...]
#       Only mxc_ibm, mxc_nec, mx40sim and mx40gang, into DIR, with the tests and benchmarks left out and
#       warnings left as warnings (a user's build). Needs only the compiler, CMake and make, and
#       prints nothing unless something fails; then the whole log goes to standard error.
#   tools/setup.sh --fuzz [DIR [CMAKE-OPTION...]]
#       The fuzz targets of fuzz/ (and the programs), into DIR (default build-fuzz), with clang, libFuzzer,
#       AddressSanitizer and UBSan and warnings as errors; no tests or benchmarks. Needs clang and its
#       sanitizer and fuzzer runtimes (libclang-rt-dev) besides CMake and make.
#
# After the CMake options, `--target NAME...` builds only those targets (and what they need); the
# fuzz build's `fuzz_targets` is every fuzz target. Builds with CMAKE_BUILD_PARALLEL_LEVEL jobs when
# it is set, else one job per processor.
set -euo pipefail
cd "$(dirname "$0")/.."

programs_only=0
fuzz=0
if [ "${1:-}" = "--programs" ]; then
  programs_only=1
  shift
elif [ "${1:-}" = "--fuzz" ]; then
  fuzz=1
  shift
fi
if [ "$fuzz" = 1 ]; then
  dir=${1:-build-fuzz}
else
  dir=${1:-build}
fi
shift || true
cmake_options=()
build_targets=()
while [ $# -gt 0 ]; do
  if [ "$1" = "--target" ]; then
    shift
    build_targets=(--target "$@")
    break
  fi
  cmake_options+=("$1")
  shift
done
set -- ${cmake_options[@]+"${cmake_options[@]}"}
jobs=${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}

# True when clang++ links a fuzz target with the address and undefined-behaviour sanitizers.
fuzzer_links() {
  command -v clang++ >/dev/null || return 1
  local probe
  probe=$(mktemp -d)
  printf '%s\n' '#include <cstddef>' '#include <cstdint>' \
    'extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t*, std::size_t) { return 0; }' >"$probe/probe.cpp"
  local status=0
  clang++ -fsanitize=fuzzer,address,undefined "$probe/probe.cpp" -o "$probe/probe" >/dev/null 2>&1 || status=1
  rm -rf "$probe"
  return $status
}

need=()
command -v cmake >/dev/null || need+=(cmake)
[ "$fuzz" = 1 ] || command -v g++ >/dev/null || need+=(g++)
command -v make >/dev/null || need+=(make)
if [ "$fuzz" = 1 ]; then
  fuzzer_links || need+=(clang libclang-rt-dev)
elif [ "$programs_only" = 0 ]; then
  [ -f /usr/include/gtest/gtest.h ] || need+=(libgtest-dev libgmock-dev)
  [ -f /usr/include/benchmark/benchmark.h ] || need+=(libbenchmark-dev)
  command -v srec_cat >/dev/null || need+=(srecord)
  command -v socat >/dev/null || need+=(socat)  # the relay between a controller and the unit
  command -v ser2net >/dev/null || [ -x /usr/sbin/ser2net ] || need+=(ser2net)  # a networked serial server in front of the unit
  command -v sredird >/dev/null || [ -x /usr/sbin/sredird ] || need+=(sredird)  # another one, RFC 2217 only, run from inetd or socat
  [ -d /usr/lib/python3/dist-packages/serial ] || need+=(python3-serial)  # pyserial's rfc2217:// client, for Debian's python3
  command -v groff >/dev/null || need+=(groff-base)  # the manual pages' check
  command -v tmux >/dev/null || need+=(tmux)  # a real terminal for mx40gang's live view
  command -v dpkg-shlibdeps >/dev/null || need+=(dpkg-dev)  # the Debian package's check
fi

install_missing() {
  local sudo=""
  [ "$(id -u)" = 0 ] || sudo="sudo"
  $sudo apt-get update -qq || true
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq "${need[@]}"
}

if [ "$programs_only" = 0 ]; then
  if [ ${#need[@]} -gt 0 ]; then
    echo "setup: installing ${need[*]}" >&2
    install_missing >&2
  fi
  if [ "$fuzz" = 1 ]; then
    CC=clang CXX=clang++ cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER=clang++ \
      -DMX40_FUZZ=ON -DMX40_TESTS=OFF -DMX40_BENCH=OFF -DMX40_WERROR=ON "$@" >/dev/null
  else
    cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DMX40_WERROR=ON "$@" >/dev/null
  fi
  cmake --build "$dir" -j"$jobs" ${build_targets[@]+"${build_targets[@]}"}
  exit 0
fi

# The quiet build: every step's output goes to the log, which is shown only when a step fails.
mkdir -p "$dir"
log="$dir/setup.log"
: >"$log"
quietly() {
  if ! "$@" >>"$log" 2>&1; then
    cat "$log" >&2
    echo "setup: failed: $*" >&2
    exit 1
  fi
}
if [ ${#need[@]} -gt 0 ]; then
  echo "setup: installing ${need[*]}" >&2
  quietly install_missing
fi
quietly cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DMX40_TESTS=OFF -DMX40_BENCH=OFF "$@"
quietly cmake --build "$dir" -j"$jobs" --target mxc_ibm mxc_nec mx40sim mx40gang
