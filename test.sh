#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test.
#   ./test.sh            the normal suite
#   ./test.sh --sanitize the normal suite, then again under AddressSanitizer + UBSan,
#                        and the tests labelled `concurrency` (every test that
#                        starts threads) under ThreadSanitizer
#   ./test.sh --fuzz     also builds the fuzz tree (clang 16) and runs every fuzz
#                        target over its corpus plus 30 s of fuzzing (scripts/fuzz.sh)
#   ./test.sh --windows  the Windows x64 suite only (no other flag): cross-built
#                        with MinGW-w64 in build-windows/, run under Wine in a
#                        fresh prefix there
set -euo pipefail
cd "$(dirname "$0")"

sanitize=0
fuzz=0
windows=0
for arg in "$@"; do
  case "$arg" in
    --sanitize) sanitize=1 ;;
    --fuzz) fuzz=1 ;;
    --windows) windows=1 ;;
    *) echo "usage: ./test.sh [--sanitize] [--fuzz] | ./test.sh --windows" >&2; exit 2 ;;
  esac
done
if [ "$windows" = 1 ] && [ $((sanitize + fuzz)) -gt 0 ]; then
  echo "usage: ./test.sh [--sanitize] [--fuzz] | ./test.sh --windows" >&2
  exit 2
fi

if [ "$windows" = 1 ]; then
  scripts/setup.sh --windows
  echo "== Linux programs the Windows renders are compared with =="
  QUORL_BUILD_TARGETS="png_compare render_parity_scene kelvane_screenshot kelvane_clap clap_host screen_capture" scripts/build.sh build Debug
  echo "== Windows x64 build (MinGW-w64) =="
  scripts/build.sh build-windows Debug -DCMAKE_TOOLCHAIN_FILE="$PWD/cmake/mingw-w64-x86_64.cmake"
  echo "== Windows tests under Wine =="
  prefix=$PWD/build-windows/wine-prefix
  scripts/wine_prefix.sh "$prefix"
  # One wineserver for every test program, kept until the run ends, with
  # Wine's own background programs started first: started by a test instead,
  # they would hold its output pipe open and CTest would wait for them.
  # They start on the prefix's X server, which the drawing tests share
  # (scripts/wine_run.sh), so Wine's desktop process has a display that
  # lasts the whole run.
  WINEPREFIX=$prefix wineserver -p
  trap 'WINEPREFIX=$prefix wineserver -k 2>/dev/null || true; scripts/wine_run.sh --stop-display "$prefix"' EXIT
  scripts/wine_run.sh --display "$prefix" cmd /c exit >/dev/null 2>&1 </dev/null
  # The checks of paths with letters outside ASCII run as a user named so,
  # in a prefix of their own (tools/unicode_paths.cmake).
  unicode_user="Jürgen Ø"
  unicode_prefix=$PWD/build-windows/wine-prefix-unicode
  scripts/wine_prefix.sh "$unicode_prefix" "$unicode_user"
  USER=$unicode_user WINEPREFIX=$unicode_prefix wineserver -p
  trap 'WINEPREFIX=$prefix wineserver -k 2>/dev/null || true; WINEPREFIX=$unicode_prefix wineserver -k 2>/dev/null || true
        scripts/wine_run.sh --stop-display "$prefix"' EXIT
  USER=$unicode_user scripts/wine_run.sh "$unicode_prefix" cmd /c exit >/dev/null 2>&1 </dev/null
  # Now and then Wine fails to start a test program at all under a parallel
  # load (the test fails within milliseconds, printing nothing); such a test
  # runs once more. A test that really fails fails twice.
  # Every test that needed a second attempt is named at the end, pass or fail.
  status=0
  (cd build-windows && ctest --output-on-failure --parallel "$(nproc)" --timeout 120 --repeat until-pass:2 \
     --output-log ctest.log) || status=$?
  scripts/ctest_retries.sh build-windows/ctest.log
  exit "$status"
fi
scripts/setup.sh

jobs=$(nproc)
if [ "$sanitize" = 1 ]; then
  echo "== sanitizer build (ASan + UBSan) =="
  scripts/build.sh build-asan Debug -DQUORL_SANITIZE=ON -DQUORL_BENCH=OFF
  # LeakSanitizer's stop-the-world tracer now and then crashes at process exit on a loaded
  # machine ("Tracer caught signal 11") after the test itself has passed. That is the tool
  # failing, not the test: the tests that failed only that way run once more, and any other
  # failure stops the run.
  (cd build-asan
   export ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1
   if ! ctest --output-on-failure --parallel "$jobs" -LE slow --output-log asan-ctest.log; then
     if grep -q "LeakSanitizer has encountered a fatal error" asan-ctest.log &&
        [ "$(grep -c "Tracer caught signal" asan-ctest.log)" -ge "$(wc -l < Testing/Temporary/LastTestsFailed.log)" ]; then
       echo "== LeakSanitizer's tracer crashed; running the failed tests once more =="
       status=0
       ctest --output-on-failure --rerun-failed --output-log asan-rerun.log || status=$?
       ../scripts/ctest_retries.sh asan-ctest.log asan-rerun.log
       exit "$status"
     else
       exit 1
     fi
   fi)

  echo "== concurrency tests under ThreadSanitizer =="
  # Only the binaries of tests that start threads (and what they load) are
  # built; a report fails its test (TSAN_OPTIONS: cmake/quorl.cmake).
  QUORL_BUILD_TARGETS=concurrency_tests scripts/build.sh build-tsan Debug -DQUORL_TSAN=ON -DQUORL_BENCH=OFF
  (cd build-tsan && ctest --output-on-failure --parallel "$jobs" -L concurrency)
fi

if [ "$fuzz" = 1 ]; then
  echo "== fuzz build and runs =="
  scripts/fuzz.sh 30
fi

echo "== test build =="
scripts/build.sh build Debug
cd build
ctest --output-on-failure --parallel "$jobs"
