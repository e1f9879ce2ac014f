#!/usr/bin/env bash
# Configures and builds one build tree:
#
#   scripts/build.sh [--target TARGET] <build-dir> [cmake options...]
#
# Without options it is the main tree, the one of scripts/run.sh and the normal tree of
# scripts/test.sh: optimised without debug information, warnings as errors, linked with lld, and
# every source file of the program, the API, the simulator, the tools and the test programs
# compiled on its own, as the README's build by hand does, so that a file that does not include
# what it uses fails here as it would there. The program's test programs are only compiled
# here, each file on its own through the compiler's checks (QUARN_GUI_TESTS_COMPILE_ONLY): the
# AddressSanitizer tree of scripts/test.sh builds and runs them.
# Options after the folder override these (the sanitizer trees of scripts/test.sh). --target
# builds one target (and what it needs).
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
target=()
if [[ ${1:-} == --target ]]; then
  target=(--target "${2:?usage: build.sh [--target TARGET] <build-dir> [cmake options...]}")
  shift 2
fi
dir=${1:?usage: build.sh [--target TARGET] <build-dir> [cmake options...]}
shift
cmake -S "$top" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_CXX_FLAGS_RELEASE="-O2 -DNDEBUG" -DCMAKE_C_FLAGS_RELEASE="-O2 -DNDEBUG" \
  -DQUARN_WERROR=ON -DQUARN_LINKER=lld -DQUARN_UNITY_BUILD=OFF -DQUARN_UNITY_TESTS=OFF -DQUARN_BUILD_GUI_TESTS=ON \
  -DQUARN_GUI_TESTS_COMPILE_ONLY=ON -DQUARN_TESTS_PER_PROGRAM=ON "$@"
cmake --build "$dir" --parallel "$(nproc)" "${target[@]}"
