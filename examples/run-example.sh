#!/usr/bin/env bash
# The main job on simulated readers: a bus of readers behind a pseudo-terminal, a COM port
# pointed at it and the example client listing what it finds. Everything it writes (the
# registry stores with the class registration and the port settings) lives in a temporary
# folder; the machine's own settings are never touched.
#
#   examples/run-example.sh [--check] BUILD_DIR [COM_PORT]
#
# QUARN_READERSIM_ARGS adds options of quarn-readersim (more readers, a reader in its boot
# loader, a reader that asks for a logon); QUARN_READER_PIN is the PIN the client logs on with.
#
# --check runs the job as a test (scripts/test.sh, through scripts/run.sh): on the site as
# delivered (QUARN_READERSIM_ARGS is not used), the client must list its three readers, and the
# program runs offscreen whether or not a display is there, each of its windows closed once it
# is on screen (QUARN_EXIT_ON_FIRST_WINDOW=close): it must reach its first window and end by
# itself with exit code 0 within two minutes.
set -euo pipefail

check=false
if [[ ${1:-} == --check ]]; then
  check=true
  shift
fi
usage="usage: run-example.sh [--check] BUILD_DIR [COM_PORT]"
build=$(cd "${1:?$usage}" && pwd)
com=${2:-3}
readersim=$build/sim/quarn-readersim
ports=$build/platform/serial/quarn-ports
regsvr=$build/api/quarn-regsvr
module=$build/api/libQuarnAPI.so
example=$build/examples/quarn-example
program=$build/gui/app/Quarn
required=("$readersim" "$ports" "$regsvr" "$module" "$example")
$check && required+=("$program")
for f in "${required[@]}"; do
  [[ -e $f ]] || { echo "run-example: $f is missing (build first)" >&2; exit 1; }
done

work=$(mktemp -d /tmp/quarn-example-XXXXXX)
sim_pid=
cleanup() {
  if [[ -n $sim_pid ]]; then
    kill "$sim_pid" 2>/dev/null || true
    wait "$sim_pid" 2>/dev/null || true
  fi
  rm -rf "$work"
}
trap cleanup EXIT

export QUARN_REGISTRY_DIR=$work/registry
mkdir -p "$QUARN_REGISTRY_DIR"

extra=()
$check || read -r -a extra <<<"${QUARN_READERSIM_ARGS:-}"

# Every COM port points into the temporary folder at a device that does not exist, so the
# scan reaches no real serial port; the simulator then takes one of them.
for n in $(seq 1 32); do
  "$ports" set "$n" "$work/no-port-$n" >/dev/null
done

# A site as delivered (quarn-readersim's defaults: firmware 1.80, file system 16, installer code
# 418275963, user code 1234) that has been in use for a while: card holders and events.
"$readersim" --reader 1:Entrance --reader 2:Office --reader 5:Warehouse --users 40 --events 400 "${extra[@]}" \
  --link "$work/bus" --com "$com" >"$work/readersim.out" &
sim_pid=$!
for _ in $(seq 1 100); do
  [[ -L $work/bus ]] && break
  kill -0 "$sim_pid" 2>/dev/null || { echo "run-example: the simulator did not start" >&2; exit 1; }
  sleep 0.05
done
[[ -L $work/bus ]] || { echo "run-example: the simulator did not start" >&2; exit 1; }
echo "Simulated readers on $(head -n 1 "$work/readersim.out") as COM$com"

"$regsvr" "$module" >/dev/null
# The program's registration: its classes and the machine settings the API reads (the
# parameter categories that describe and mask the parameters, the default time schemes).
if [[ -x $build/gui/app/Quarn ]]; then
  "$build/gui/app/Quarn" -RegServer
fi
if ! $check; then
  status=0
  "$example" || status=$?
  if [[ $status -ne 0 ]]; then
    echo "run-example: the example client ended with $status (a reader that asks for a logon needs" \
      "QUARN_READER_PIN); the program is started all the same" >&2
  fi
else
  "$example" | tee "$work/example.out"
  grep -qx '3 reader(s) listed' "$work/example.out" ||
    { echo "run-example: the client did not list the three simulated readers" >&2; exit 1; }
  echo "Starting Quarn offscreen on the simulated readers (COM$com), each window closed once shown."
  status=0
  QT_QPA_PLATFORM=offscreen QUARN_EXIT_ON_FIRST_WINDOW=close timeout -k 10 120 "$program" \
    2>"$work/program.err" || status=$?
  cat "$work/program.err"
  first=$(sed -n 's/^first window: //p' "$work/program.err" | head -n 1)
  if [[ $status -ne 0 || -z $first ]]; then
    echo "run-example: Quarn ended with $status$([[ -z $first ]] && echo ' before it showed a window')" >&2
    exit 1
  fi
  echo "Quarn reached its first window (\"$first\") and ended by itself with exit code 0."
  exit 0
fi

# The management program on the same simulated readers, when there is a display to show it.
if [[ -x $program ]]; then
  if [[ -n ${DISPLAY:-} || -n ${WAYLAND_DISPLAY:-} ]]; then
    echo "Starting Quarn on the simulated readers (COM$com); it ends when you leave it."
    "$program" || true
  else
    echo "No display: Quarn was not started. To see it on the simulated readers, run this" \
      "from a desktop session (or over ssh -X), where DISPLAY is set."
  fi
fi
