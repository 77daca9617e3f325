#!/usr/bin/env bash
# Sets everything up and runs every test: plainly, then under AddressSanitizer with
# UndefinedBehaviorSanitizer, then the threaded line and driver tests under ThreadSanitizer; then
# every fuzz target for a bounded time from its corpus (clang and libFuzzer, a build of its own).
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc)

tools/setup.sh build
ctest --test-dir build --output-on-failure -j"$jobs"

# Some cases wait out mxc_ibm's full 32.8 s for a reply: a silent unit at start-up, the loads of an
# empty text file and of a pipe without a writer (the unit waits for records that never come), and
# the faults whose end is that wait (CTS held off, replies later than it, a save stream that stops, a
# unit that goes mute or is reset mid-load). They run in the plain build only: under a sanitizer they
# would wait the same 33 s again over code that the other cases already run.
slow_tests='^('
slow_tests+='Programs/SilentUnit\.EndsStartUpWithTheCommunicationError/ibm'
slow_tests+='|Cases/TransferEdge\.ShowsItsTextsAndEndsWithItsStatus/empty_text_file_ibm'
slow_tests+='|Cases/BadFiles\.EndWithTheirResult/load_text_from_a_pipe_without_a_writer_ibm'
slow_tests+='|Line/BuiltInUnitFault\.EndsWithItsMessageAndStatus/(cts_held_off|late_replies_beyond_the_wait_of_mxc_ibm)_ibm'
slow_tests+='|Streams/BuiltInUnitFault\.EndsWithItsMessageAndStatus/(motorola_save_stops_in_its_first_data_record|intel_save_stops_in_its_second_record)_ibm'
slow_tests+='|Programs/UnitOnACable\.MuteUnitThenAWorkingOneAgain/ibm'
slow_tests+='|Transfers/UnitReset\.MidTransferFailsAndTheNextCommandWorks/binary_load_ibm'
slow_tests+=')$'
# ESC at random moments of an unpaced text save: the cancel reads ten lines for its 34, and a
# controller that the load of this stage stops between throwing the input away and sending ESC finds
# more records than that poured in by the unpaced cable meanwhile (at any real line speed, a byte or
# two). The plain and TSan stages run it.
unpaced_cancel='(ibm|nec)\.AgainstTheUnit\.EscapeAtAnyMomentOfAnUnpacedTextDownload'

tools/setup.sh build-asan -DMX40_SANITIZE=address -DMX40_BENCH=OFF
ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
  ctest --test-dir build-asan --output-on-failure -j"$jobs" -E "$slow_tests|^$unpaced_cancel\$"

tools/setup.sh build-tsan -DMX40_SANITIZE=thread -DMX40_BENCH=OFF
TSAN_OPTIONS=halt_on_error=1 ctest --test-dir build-tsan --output-on-failure -j"$jobs" -L threads

# Each corpus input once (the findings kept there), then each target for 30 s, all at once.
tools/setup.sh --fuzz build-fuzz
ctest --test-dir build-fuzz --output-on-failure -j"$jobs"
fuzz/run.sh build-fuzz 30
