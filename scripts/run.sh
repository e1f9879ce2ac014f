#!/usr/bin/env bash
# The main job: installs what is missing, builds what the job runs (the target quarn_main_job of
# the main tree, build/: the program, the API, the simulator with its firmware test image, the
# registration and port tools, the example client and the language module) and runs the example
# client against simulated readers, then the program where a display is there
# (examples/run-example.sh; the settings it writes live in a temporary folder).
#
#   scripts/run.sh [--check] [COM_PORT]
#
# --check (scripts/test.sh runs the job so): needs no display; the client must list the three
# simulated readers, and the program runs offscreen, reaches its first window and, each window
# closed once it is on screen, ends by itself with exit code 0. Anything else fails the job.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
check=()
if [[ ${1:-} == --check ]]; then
  check=(--check)
  shift
fi
"$top/scripts/install-deps.sh"
"$top/scripts/build.sh" --target quarn_main_job "$top/build"
exec "$top/examples/run-example.sh" "${check[@]}" "$top/build" "$@"
