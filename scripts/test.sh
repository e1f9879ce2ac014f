#!/usr/bin/env bash
# The whole test run of a fresh Debian 12 machine: installs what is missing, runs the main job as
# a check, builds the rest of the main tree, the AddressSanitizer tree and the ThreadSanitizer
# tree, and runs their tests through CTest.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
jobs=$(nproc)
rerun_passed=()

# Runs the tests of one tree (extra arguments go to ctest). Tests that wait on a pseudo-terminal
# (label pty) depend on the scheduler: one that failed gets one more run, and one that passed
# only then is listed at the end, so flakiness shows (a test is a part of a program, rerun
# whole; its output names the failed cases). Any other failure fails the run.
run_tests() {
  local dir=$1; shift
  if ctest --test-dir "$dir" --output-on-failure --parallel "$jobs" --timeout 300 "$@"; then
    return 0
  fi
  local failed=() pty=() name
  mapfile -t failed < <(sed 's/^[0-9]*://' "$dir/Testing/Temporary/LastTestsFailed.log")
  mapfile -t pty < <(ctest --test-dir "$dir" -N -L '^pty$' | sed -n 's/^ *Test *#[0-9]*: //p')
  for name in "${failed[@]}"; do
    if ! printf '%s\n' "${pty[@]}" | grep -qxF -- "$name"; then
      echo "FAILED (no rerun, it does not wait on a pseudo-terminal): $name" >&2
      return 1
    fi
  done
  echo "Rerunning once: ${failed[*]}"
  ctest --test-dir "$dir" --output-on-failure --timeout 300 --rerun-failed
  for name in "${failed[@]}"; do
    rerun_passed+=("$dir: $name")
  done
}

# The main job first, as the README's first command runs it, as a check (scripts/run.sh --check):
# it builds its targets of the main tree (build/), the client must list the three simulated
# readers, and the program must reach its first window offscreen and end by itself with 0.
"$top/scripts/run.sh" --check

# The rest of the main tree: the test programs of all but the program, and the benchmarks. Each
# file is compiled on its own, the main job's and the test programs' alike, as the README's
# build by hand does (scripts/build.sh), so a file that does not include what it uses fails this
# run as it would a newcomer's build.
# The program's test programs are only compiled here, each file on its own through the
# compiler's checks (QUARN_GUI_TESTS_COMPILE_ONLY): they are built and run in the
# AddressSanitizer tree, and built twice they would cost a quarter of this run more.
"$top/scripts/build.sh" "$top/build"
run_tests "$top/build" -LE '^bench$'

# Then every benchmark program once, briefly (CTest label bench: cmake/RunBench.cmake, the
# selection of each in its quarn_bench line): a benchmark that fails or reports an error fails
# the run. They measure nothing here, and most of their time is spent waiting on simulated
# lines, so they run two to a processor.
run_tests "$top/build" -L '^bench$' --parallel "$((jobs * 2))"

# The sanitizer trees link with lld and compile the folders that allow it as unity batches
# (cmake/Quarn.cmake): their builds are most of the rest of this run's time. Every tree runs
# each test program's cases together in a few processes (QUARN_TESTS_PER_PROGRAM): a process of
# its own per case costs more than most cases (loading the libraries, the application, the
# stores; in the sanitizer trees their start-up and exit checks too).
quick=(-DQUARN_LINKER=lld -DQUARN_UNITY_BUILD=ON -DQUARN_UNITY_TESTS=ON -DQUARN_TESTS_PER_PROGRAM=ON)

# The sanitizer trees check behaviour: no debug information keeps them quick to build. The
# AddressSanitizer tree is not optimised: its instrumented compile takes about half the time of
# -O1, and its tests wait on lines and windows rather than the processor (their run time is the
# same). It holds the whole tree but the benchmarks: the platform layer, the API, the simulator,
# the tools, the examples and the program, with every test program. It is the one tree of this
# run that builds and runs the program's test programs: warnings are errors there too.
"$top/scripts/build.sh" "$top/build-asan" -DQUARN_SANITIZE=ON -DQUARN_BUILD_BENCH=OFF -DQUARN_BUILD_GUI=ON \
  -DQUARN_BUILD_GUI_TESTS=ON -DQUARN_GUI_TESTS_COMPILE_ONLY=OFF -DQUARN_WERROR=ON -DCMAKE_BUILD_TYPE=None -DCMAKE_CXX_FLAGS=-O0 -DCMAKE_C_FLAGS=-O0 \
  "${quick[@]}"
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  run_tests "$top/build-asan"

# ThreadSanitizer: only the test programs whose code runs on several threads (COM runtime,
# object framework, API objects and the module), with what they load. Not optimised either: a
# third less build, and its tests wait on lines rather than the processor (they take the same
# processor time).
cmake -S "$top" -B "$top/build-tsan" -G Ninja -DQUARN_TSAN=ON -DQUARN_BUILD_BENCH=OFF \
  -DCMAKE_BUILD_TYPE=None -DCMAKE_CXX_FLAGS=-O0 -DCMAKE_C_FLAGS=-O0 "${quick[@]}"
cmake --build "$top/build-tsan" --parallel "$jobs" \
  --target test_platform_com test_api_framework test_api_objects test_api_module
TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 run_tests "$top/build-tsan" -L threads

if ((${#rerun_passed[@]})); then
  echo "Tests that passed only on their rerun (flaky, to be mended):"
  printf '  %s\n' "${rerun_passed[@]}"
fi
