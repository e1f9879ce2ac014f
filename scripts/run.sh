#!/usr/bin/env bash
# The main job: installs what is missing, builds, and runs the example client
# against simulated readers.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
"$top/scripts/install-deps.sh"
"$top/scripts/build.sh" "$top/build"
exec "$top/build/examples/quarn-example" "$@"
