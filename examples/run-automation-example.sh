#!/usr/bin/env bash
# The management program driven from another process: with no Quarn running, the example
# client creates Quarn.Application (which starts "Quarn -Embedding"), calls it and releases
# everything; the server then ends by itself. The class store and the runtime folder live in
# a temporary folder; the machine's own settings are never touched.
#
#   examples/run-automation-example.sh BUILD_DIR
set -euo pipefail

build=$(cd "${1:?usage: run-automation-example.sh BUILD_DIR}" && pwd)
regsvr=$build/api/quarn-regsvr
module=$build/api/libQuarnAPI.so
program=$build/gui/app/Quarn
client=$build/examples/quarn-automation-example
for f in "$regsvr" "$module" "$program" "$client"; do
  [[ -e $f ]] || { echo "run-automation-example: $f is missing (build first)" >&2; exit 1; }
done

work=$(mktemp -d /tmp/quarn-automation-XXXXXX)
trap 'rm -rf "$work"' EXIT
export QUARN_REGISTRY_DIR=$work/registry
export XDG_RUNTIME_DIR=$work/run
mkdir -p "$QUARN_REGISTRY_DIR"
mkdir -m 0700 "$XDG_RUNTIME_DIR"

"$regsvr" "$module" >/dev/null
"$program" -RegServer

"$client"

# The server holds a lock per class while it runs: once every lock is free it has ended.
for _ in $(seq 1 300); do
  busy=0
  for lock in "$XDG_RUNTIME_DIR"/quarn-com-*.lock; do
    [[ -e $lock ]] || continue
    flock -n "$lock" true || busy=1
  done
  [[ $busy == 0 ]] && break
  sleep 0.1
done
if [[ $busy != 0 ]]; then
  echo "run-automation-example: Quarn -Embedding did not end after its last object was released" >&2
  exit 1
fi
ls "$XDG_RUNTIME_DIR"/quarn-com-*.lock >/dev/null 2>&1 || {
  echo "run-automation-example: no server was started" >&2
  exit 1
}
echo "Quarn -Embedding ended by itself."
