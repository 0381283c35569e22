#!/usr/bin/env bash
# Start-up to first paint under Wine: corvant-master.exe next to a minimal
# Win32 window (tests/windows/minimal_window.cpp), each started N times in
# turn with --exit-after-first-paint, on a private Xvfb with the prefix's
# Wine server kept up (as the Windows stage has it). Prints the median and
# the spread of each, and both executables' sizes.
# usage: bench/windows-startup.sh [N]   (after scripts/windows)
set -euo pipefail
cd "$(dirname "$0")/.."
n=${1:-15}
export WINEPREFIX=$PWD/build/windows/wine WINEDEBUG=-all
master=build/windows/winshell/corvant-master.exe
minimal=build/windows/tests/windows/minimal-window.exe
for exe in "$master" "$minimal"; do
  [ -f "$exe" ] || { echo "windows-startup: build $exe first (scripts/windows)" >&2; exit 1; }
done
number=$(mktemp)
Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"$number" >/dev/null 2>&1 &
xvfb_pid=$!
trap 'wineserver -k >/dev/null 2>&1 || true; kill "$xvfb_pid" 2>/dev/null || true; rm -f "$number"' EXIT
for _ in $(seq 100); do [ -s "$number" ] && break; sleep 0.1; done
export DISPLAY=:$(head -1 "$number")
wineserver -p </dev/null >/dev/null 2>&1
wine wineboot </dev/null >/dev/null 2>&1
tests/windows/wine-desktop.sh
# One unmeasured start of each: the first start of a program loads its
# pages from disk.
for exe in "$master" "$minimal"; do wine "$exe" --exit-after-first-paint </dev/null >/dev/null 2>&1; done

declare -A times
for _ in $(seq "$n"); do
  for exe in "$master" "$minimal"; do
    start=$(date +%s%N)
    wine "$exe" --exit-after-first-paint </dev/null >/dev/null 2>&1
    times[$exe]+="$((($(date +%s%N) - start) / 1000000)) "
  done
done
for exe in "$master" "$minimal"; do
  sorted=$(tr ' ' '\n' <<<"${times[$exe]}" | sed '/^$/d' | sort -n)
  median=$(sed -n "$(((n + 1) / 2))p" <<<"$sorted")
  printf '%-22s median %4d ms (min %d, max %d) over %d starts; %d bytes\n' "$(basename "$exe")" \
    "$median" "$(head -1 <<<"$sorted")" "$(tail -1 <<<"$sorted")" "$n" "$(stat -c %s "$exe")"
done
