#!/usr/bin/env bash
# Sets up a fresh Debian machine for mx40 and builds it. Installs only what is missing.
#
#   tools/setup.sh [DIR [CMAKE-OPTION...]]
#       Everything, tests and benchmarks included, with warnings as errors, into DIR (default build).
#       Needs the compiler, CMake, make, GoogleTest, Google Benchmark and the srecord tools.
#   tools/setup.sh --programs DIR [CMAKE-OPTION...]
#       Only mxc_ibm, mxc_nec and mx40sim, into DIR, with the tests and benchmarks left out and
#       warnings left as warnings (a user's build). Needs only the compiler, CMake and make, and
#       prints nothing unless something fails; then the whole log goes to standard error.
#
# Builds with CMAKE_BUILD_PARALLEL_LEVEL jobs when it is set, else one job per processor.
set -euo pipefail
cd "$(dirname "$0")/.."

programs_only=0
if [ "${1:-}" = "--programs" ]; then
  programs_only=1
  shift
fi
dir=${1:-build}
shift || true
jobs=${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}

need=()
command -v cmake >/dev/null || need+=(cmake)
command -v g++ >/dev/null || need+=(g++)
command -v make >/dev/null || need+=(make)
if [ "$programs_only" = 0 ]; then
  [ -f /usr/include/gtest/gtest.h ] || need+=(libgtest-dev libgmock-dev)
  [ -f /usr/include/benchmark/benchmark.h ] || need+=(libbenchmark-dev)
  command -v srec_cat >/dev/null || need+=(srecord)
  command -v groff >/dev/null || need+=(groff-base)  # the manual pages' check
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
  cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DMX40_WERROR=ON "$@" >/dev/null
  cmake --build "$dir" -j"$jobs"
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
quietly cmake --build "$dir" -j"$jobs" --target mxc_ibm mxc_nec mx40sim
