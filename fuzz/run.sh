#!/usr/bin/env bash
# Runs every fuzz target of a fuzz build (tools/setup.sh --fuzz) for a bounded time, as many at once
# as there are jobs, each from its corpus in the tree (fuzz/corpus/NAME/) and with fuzz/dict/NAME.dict
# when there is one.
#
#   fuzz/run.sh [DIR [SECONDS [JOBS]]]   the build (default build-fuzz), the time of each (default
#                                        30), the targets at once (default CMAKE_BUILD_PARALLEL_LEVEL,
#                                        else one per processor)
#
# New inputs go to DIR/fuzz-work/NAME/, never into the tree; they are kept, so that the next run goes
# on from where this one stopped. A crash, a leak, a broken property or one input that runs 20 s
# fails the run: the target's log is shown, and the input is left in DIR/fuzz-findings/ (once it is
# mended, add it to the corpus under a name that says what it is). Prints one line per target: its
# runs and the code it reached.
set -euo pipefail
cd "$(dirname "$0")/.."
dir=${1:-build-fuzz}
seconds=${2:-30}
jobs=${3:-${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}}

shopt -s nullglob
binaries=("$dir"/*_fuzz)
if [ ${#binaries[@]} -eq 0 ]; then
  echo "fuzz: no fuzz targets in $dir (build them with tools/setup.sh --fuzz $dir)" >&2
  exit 1
fi
# A smaller quarantine than AddressSanitizer's 256 MB keeps many targets at once within a few GB.
export ASAN_OPTIONS=${ASAN_OPTIONS:-quarantine_size_mb=64}
rm -rf "$dir/fuzz-logs"
mkdir -p "$dir/fuzz-work" "$dir/fuzz-logs" "$dir/fuzz-findings"

# One round of at most $jobs targets at a time; each runs its whole time, so rounds lose nothing to
# a pool. Prints one line per target as its round ends.
failed=()
run_target() {
  local binary=$1 name
  name=$(basename "$binary" _fuzz)
  mkdir -p "$dir/fuzz-work/$name"
  local args=(-max_total_time="$seconds" -timeout=20 -rss_limit_mb=2048 -print_final_stats=1
              -artifact_prefix="$dir/fuzz-findings/$name-")
  [ -f "fuzz/dict/$name.dict" ] && args+=(-dict="fuzz/dict/$name.dict")
  "$binary" "${args[@]}" "$dir/fuzz-work/$name" "fuzz/corpus/$name" >"$dir/fuzz-logs/$name.log" 2>&1
}
report() {
  local name=$1 ok=$2 log="$dir/fuzz-logs/$1.log"
  if [ "$ok" = 0 ]; then
    local runs cov
    runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log")
    cov=$(grep -o 'cov: [0-9]*' "$log" | tail -1)
    printf 'fuzz: %-14s ok, %s runs, %s\n' "$name" "${runs:-?}" "${cov:-cov: ?}"
  else
    failed+=("$name")
    echo "fuzz: $name FAILED; its log ($log) ends:" >&2
    tail -n 60 "$log" >&2
  fi
}
for ((first = 0; first < ${#binaries[@]}; first += jobs)); do
  names=()
  pids=()
  for binary in "${binaries[@]:first:jobs}"; do
    run_target "$binary" &
    names+=("$(basename "$binary" _fuzz)")
    pids+=($!)
  done
  for i in "${!pids[@]}"; do
    status=0
    wait "${pids[$i]}" || status=$?
    report "${names[$i]}" "$status"
  done
done
if [ ${#failed[@]} -gt 0 ]; then
  echo "fuzz: failed: ${failed[*]}; the inputs are in $dir/fuzz-findings/" >&2
  exit 1
fi
