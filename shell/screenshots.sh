#!/usr/bin/env bash
# Takes the window's screenshots for docs/ on a virtual X server (Xvfb),
# against the module simulator:
#   window.png     after Open on the simulated module
#   get-tcpip.png  after a successful Get TCP/IP Info.
#   timeout.png    the dialog of a Get Version nobody answers
# Usage: shell/screenshots.sh [BUILD_DIR] [OUT_DIR]   (defaults: build/default, docs)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build/default}
out=${2:-docs}
master=$build/shell/corvant-master-shot
sim=$build/tools/sim/corvant-sim
for exe in "$master" "$sim"; do
  [ -x "$exe" ] || { echo "screenshots: build $exe first" >&2; exit 1; }
done
command -v Xvfb >/dev/null || { echo "screenshots: needs Xvfb (scripts/install-deps)" >&2; exit 1; }
mkdir -p "$out"

dir=$(mktemp -d /tmp/corvant-shots-XXXXXX)
xvfb_pid=""
sim_pid=""
stop_sim() {
  if [ -n "$sim_pid" ]; then
    kill "$sim_pid" 2>/dev/null || true
    wait "$sim_pid" 2>/dev/null || true
    sim_pid=""
  fi
}
cleanup() {
  stop_sim
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null || true
  rm -rf "$dir"
}
trap cleanup EXIT

Xvfb -displayfd 3 -screen 0 1024x1024x24 -nolisten tcp 3>"$dir/display" 2>/dev/null &
xvfb_pid=$!
for _ in $(seq 100); do [ -s "$dir/display" ] && break; sleep 0.05; done
export DISPLAY=":$(head -n1 "$dir/display")"
export QT_QPA_PLATFORM=xcb
export CORVANT_SERIAL_MAP="$dir/map"

# The simulated module as COM1, with any faults given.
start_sim() {
  : >"$CORVANT_SERIAL_MAP"
  "$sim" --map "$CORVANT_SERIAL_MAP" --com 1 --quiet "$@" </dev/null >/dev/null &
  sim_pid=$!
  for _ in $(seq 100); do grep -q '^COM1 ' "$CORVANT_SERIAL_MAP" && return; sleep 0.05; done
  echo "screenshots: the simulator did not start" >&2
  exit 1
}

start_sim
"$master" "$out/window.png" --open COM1
"$master" "$out/get-tcpip.png" --open COM1 --command get-tcpip
stop_sim
start_sim --fault silent@always
"$master" "$out/timeout.png" --open COM1 --command version
stop_sim
