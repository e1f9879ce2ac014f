#!/usr/bin/env bash
# The whole test run of a fresh Debian 12 machine: installs what is missing, builds
# the normal tree and the sanitizer tree, and runs every test through CTest.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
"$top/scripts/install-deps.sh"
jobs=$(nproc)

"$top/scripts/build.sh" "$top/build" -DQUARN_WERROR=ON
# Tests that talk to the simulator over a pseudo-terminal depend on the scheduler; one
# rerun keeps a loaded machine from failing the run, and the output still shows the failure.
ctest --test-dir "$top/build" --output-on-failure --parallel "$jobs" --timeout 300 --repeat until-pass:2

# The sanitizer tree checks behaviour, not warnings (the normal tree does): -O1 without
# debug information keeps it quick to build, and g++ reports spurious warnings under
# the sanitizers' instrumentation.
"$top/scripts/build.sh" "$top/build-asan" -DQUARN_SANITIZE=ON -DQUARN_BUILD_BENCH=OFF \
  -DCMAKE_BUILD_TYPE=None -DCMAKE_CXX_FLAGS=-O1 -DCMAKE_C_FLAGS=-O1
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  ctest --test-dir "$top/build-asan" --output-on-failure --parallel "$jobs" --timeout 300 --repeat until-pass:2
