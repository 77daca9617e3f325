#!/usr/bin/env bash
# Sets everything up and runs every test, in four stages: plainly; under AddressSanitizer with
# UndefinedBehaviorSanitizer; the threaded line and driver tests under ThreadSanitizer; every fuzz
# target for a bounded time from its corpus (clang and libFuzzer, a build of its own). Each stage
# ends with a line of its times, the run with a line of all of them.
#
#   tools/test.sh [--quick] [STAGE...]
#       STAGE: plain, asan, tsan or fuzz; without one, all four in that order. --quick: the plain
#       stage less the cases that wait out mxc_ibm's 32.8-s reply wait, for a developer's own loop.
#
# CMAKE_BUILD_PARALLEL_LEVEL (default: one per processor) bounds the jobs: the builds' compilers,
# the fuzzers at once, and the tests, which ctest runs four to a job because they mostly wait (for
# the unit's pauses and replies, the line, the programs' own waits) rather than compute.
# MX40_TEST_JOBS, when set, is ctest's number of tests at once instead.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}
test_jobs=${MX40_TEST_JOBS:-$((4 * jobs))}

quick=0
stages=()
for arg in "$@"; do
  case "$arg" in
    --quick) quick=1 ;;
    plain | asan | tsan | fuzz) stages+=("$arg") ;;
    *)
      echo "usage: tools/test.sh [--quick] [plain] [asan] [tsan] [fuzz]" >&2
      exit 2
      ;;
  esac
done
if [ ${#stages[@]} -eq 0 ]; then
  if [ "$quick" = 1 ]; then stages=(plain); else stages=(plain asan tsan fuzz); fi
fi
wanted() {
  local s
  for s in "${stages[@]}"; do [ "$s" = "$1" ] && return 0; done
  return 1
}

# Some cases wait out mxc_ibm's full 32.8 s for a reply: a silent unit at start-up, the loads of an
# empty text file and of a pipe without a writer (the unit waits for records that never come), and
# the faults whose end is that wait (CTS held off, replies later than it, a save stream that stops, a
# unit that goes mute or is reset mid-load). They run in the plain build only: under a sanitizer they
# would wait the same 33 s again over code that the other cases already run. They take no processor
# while they wait, so they run all at once beside the other cases instead of holding their places.
long_waits='^('
long_waits+='Programs/SilentUnit\.EndsStartUpWithTheCommunicationError/ibm'
long_waits+='|Cases/TransferEdge\.ShowsItsTextsAndEndsWithItsStatus/empty_text_file_ibm'
long_waits+='|Cases/BadFiles\.EndWithTheirResult/load_text_from_a_pipe_without_a_writer_ibm'
long_waits+='|Line/BuiltInUnitFault\.EndsWithItsMessageAndStatus/(cts_held_off|late_replies_beyond_the_wait_of_mxc_ibm)_ibm'
long_waits+='|Streams/BuiltInUnitFault\.EndsWithItsMessageAndStatus/(motorola_save_stops_in_its_first_data_record|intel_save_stops_in_its_second_record)_ibm'
long_waits+='|Programs/UnitOnACable\.MuteUnitThenAWorkingOneAgain/ibm'
long_waits+='|Transfers/UnitReset\.MidTransferFailsAndTheNextCommandWorks/binary_load_ibm'
long_waits+=')$'
# ESC at random moments of an unpaced text save: the cancel reads ten lines for its 34, and a
# controller that the load of this stage stops between throwing the input away and sending ESC finds
# more records than that poured in by the unpaced cable meanwhile (at any real line speed, a byte or
# two). The plain and TSan stages run it.
unpaced_cancel='(ibm|nec)\.AgainstTheUnit\.EscapeAtAnyMomentOfAnUnpacedTextDownload'

# "4 min 05 s" for 245 seconds.
span() { printf '%d min %02d s' $(($1 / 60)) $(($1 % 60)); }
# The arguments, separated by commas.
list() {
  local out=$1
  shift
  for part in "$@"; do out+=", $part"; done
  echo "$out"
}

run_start=$SECONDS
stage=""
stage_start=0
mark=0
summary=()
parts=()
on_exit() {
  local status=$?
  if [ "$status" != 0 ] && [ -n "$stage" ]; then
    echo "test.sh: the $stage stage FAILED after $(span $((SECONDS - stage_start))), $(span $((SECONDS - run_start))) into the run" >&2
  fi
}
trap on_exit EXIT
begin_stage() {
  stage=$1
  stage_start=$SECONDS
  mark=$SECONDS
  parts=()
  echo "test.sh: the $stage stage begins"
}
# Ends one part of the stage (its build, its tests) and notes its time.
part_done() {
  parts+=("$1 $(span $((SECONDS - mark)))")
  mark=$SECONDS
}
end_stage() {
  local took=$((SECONDS - stage_start))
  echo "test.sh: the $stage stage passed in $(span "$took") ($(list "${parts[@]}"))"
  summary+=("$stage $(span "$took")")
  stage=""
}

if wanted plain; then
  begin_stage plain
  tools/setup.sh build
  part_done build
  if [ "$quick" = 1 ]; then
    ctest --test-dir build --output-on-failure --no-tests=error -j"$test_jobs" -E "$long_waits"
  else
    # The long waits from a ctest of their own, whose logs go to build/long-waits/Testing. The
    # listing first brings the tests found at test time up to date, so that the two do not both
    # write their list at once.
    ctest --test-dir build -N >/dev/null
    mkdir -p build/long-waits
    echo "subdirs(\"$PWD/build\")" >build/long-waits/CTestTestfile.cmake
    ctest --test-dir build/long-waits --output-on-failure -j16 -R "$long_waits" \
      >build/long-waits/ctest.log 2>&1 &
    waits_pid=$!
    status=0
    ctest --test-dir build --output-on-failure --no-tests=error -j"$test_jobs" -E "$long_waits" || status=$?
    waits_status=0
    wait "$waits_pid" || waits_status=$?
    echo "test.sh: the cases that wait out the reply wait, beside the others:"
    sed -n '/^Test project/,$p' build/long-waits/ctest.log | grep -v '^ *Start ' || true
    if [ "$status" != 0 ] || [ "$waits_status" != 0 ]; then exit 1; fi
  fi
  part_done tests
  end_stage
fi

if wanted asan; then
  begin_stage asan
  tools/setup.sh build-asan -DMX40_SANITIZE=address -DMX40_BENCH=OFF
  part_done build
  ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
    ctest --test-dir build-asan --output-on-failure --no-tests=error -j"$test_jobs" -E "$long_waits|^$unpaced_cancel\$"
  part_done tests
  end_stage
fi

if wanted tsan; then
  begin_stage tsan
  # Only the test programs with threads tests (and what they need), as the plain build of this run
  # lists them; without that build, everything.
  targets=()
  if wanted plain; then
    mapfile -t targets < <(ctest --test-dir build -N -V -L threads |
      sed -n 's/^[0-9]*: Test command: \(.*\) "--gtest_filter=.*/\1/p' | xargs -r -n1 basename | sort -u)
    if [ ${#targets[@]} -eq 0 ]; then
      echo "test.sh: the plain build lists no threads tests" >&2
      exit 1
    fi
  fi
  tools/setup.sh build-tsan -DMX40_SANITIZE=thread -DMX40_BENCH=OFF ${targets[@]+--target "${targets[@]}"}
  part_done build
  TSAN_OPTIONS=halt_on_error=1 ctest --test-dir build-tsan --output-on-failure -j"$test_jobs" -L threads
  part_done tests
  end_stage
fi

if wanted fuzz; then
  begin_stage fuzz
  # The fuzz targets alone (the programs are built and tested above); each corpus input once (the
  # findings kept there), then each target for 30 s, as many at once as there are jobs.
  tools/setup.sh --fuzz build-fuzz --target fuzz_targets
  part_done build
  ctest --test-dir build-fuzz --output-on-failure -j"$test_jobs"
  part_done corpus
  fuzz/run.sh build-fuzz 30 "$jobs"
  part_done "30-s runs"
  end_stage
fi

echo "test.sh: all passed in $(span $((SECONDS - run_start))) with $jobs jobs, $test_jobs tests at once ($(list "${summary[@]}"))"
