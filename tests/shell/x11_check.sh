#!/usr/bin/env bash
# The window on a real X server (Xvfb): the title bar carries the caption
# alone, the client area is 512x520 at 291,393, and every control lands at
# its place. Skips (exit 77) when Xvfb or the X tools are missing.
set -euo pipefail
master=$1
tests=$2
for tool in Xvfb xprop xwininfo; do
  command -v "$tool" >/dev/null || { echo "x11_check: no $tool, skipped"; exit 77; }
done

dir=$(mktemp -d /tmp/corvant-x11-XXXXXX)
xvfb_pid=""
app_pid=""
cleanup() {
  [ -n "$app_pid" ] && kill "$app_pid" 2>/dev/null || true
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
: >"$CORVANT_SERIAL_MAP"

"$master" &
app_pid=$!
win=""
for _ in $(seq 100); do
  win=$(xwininfo -root -tree | awk '/"Configurator\(/ {print $1; exit}')
  [ -n "$win" ] && break
  sleep 0.05
done
[ -n "$win" ] || { echo "x11_check: the window did not appear"; exit 1; }

name=$(xprop -id "$win" _NET_WM_NAME | sed -n 's/^_NET_WM_NAME(UTF8_STRING) = //p')
expected='"Configurator(for Maristel 55\" MLCD) v2.1"'
if [ "$name" != "$expected" ]; then
  echo "x11_check: title bar shows $name, expected $expected"
  exit 1
fi
geometry=$(xwininfo -id "$win" | awk '/Absolute upper-left X/ {x=$4} /Absolute upper-left Y/ {y=$4}
  /Width:/ {w=$2} /Height:/ {h=$2} END {print w "x" h "+" x "+" y}')
if [ "$geometry" != "512x520+291+393" ]; then
  echo "x11_check: client area $geometry, expected 512x520+291+393"
  exit 1
fi
kill "$app_pid"
wait "$app_pid" 2>/dev/null || true
app_pid=""

"$tests" --gtest_filter='*EveryControlAtItsPlace*:*TextsFit*:*StatusShowsInCapitals*:*WindowManagersClose*'
echo "x11_check: title, window place and control places as designed"
