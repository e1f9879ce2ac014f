#!/usr/bin/env bash
# The main job: installs what is missing, builds, and runs the example client
# against simulated readers (examples/run-example.sh; the settings it writes live in a
# temporary folder).
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
"$top/scripts/install-deps.sh"
"$top/scripts/build.sh" "$top/build"
exec "$top/examples/run-example.sh" "$top/build" "$@"
