#!/usr/bin/env bash
# What a screen reader is told of the Qt window: the accessibility check
# (accessible_names.py) on a private Xvfb, in a session bus of its own where
# the AT-SPI bus starts on demand. Skips (exit 77) when Xvfb, the session
# bus or Debian's python3-pyatspi is missing, or the AT-SPI bus cannot start.
#   atspi_check.sh ACCESSIBLE_WINDOW
set -euo pipefail
window=$1
here=$(dirname "$0")
python=/usr/bin/python3  # Debian's, where python3-pyatspi lives
for tool in Xvfb dbus-run-session "$python"; do
  command -v "$tool" >/dev/null || { echo "atspi_check: no $tool (scripts/install-deps), skipped"; exit 77; }
done
"$python" -c 'import pyatspi' 2>/dev/null ||
  { echo "atspi_check: no python3-pyatspi (scripts/install-deps), skipped"; exit 77; }

dir=$(mktemp -d /tmp/corvant-atspi-XXXXXX)
xvfb_pid=""
cleanup() {
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null || true
  rm -rf "$dir"
}
trap cleanup EXIT
Xvfb -displayfd 3 -screen 0 1024x1024x24 -nolisten tcp 3>"$dir/display" 2>/dev/null &
xvfb_pid=$!
for _ in $(seq 100); do [ -s "$dir/display" ] && break; sleep 0.05; done
[ -s "$dir/display" ] || { echo "atspi_check: Xvfb did not start"; exit 1; }
export DISPLAY=":$(head -n1 "$dir/display")"
export CORVANT_SERIAL_MAP="$dir/map"
: >"$CORVANT_SERIAL_MAP"
# No user's settings: the bus and the toolkit read theirs from here.
export XDG_RUNTIME_DIR="$dir" XDG_CONFIG_HOME="$dir" HOME="$dir"
dbus-run-session -- "$python" "$here/accessible_names.py" "$window"
