#!/usr/bin/env bash
# One end-to-end case of the window: corvant-master.exe under Wine on the
# stage's X server, driven by real clicks and keys (xdotool) at the client
# coordinates the layout table gives each control, against the Linux
# simulator through COM1 (Wine maps it to a symlink each run points at the
# simulator's pseudo-terminal). What the window shows is read by
# window-probe.exe; what went down the line, from the simulator. A failed
# case leaves a screenshot of the screen in $E2E_DIR.
#
# usage: window-e2e.sh CASE
#   (startup get-ip set-ip commands silent default-no default-yes close
#    close-in-box close-in-confirm)
#        window-e2e.sh shot FILE.png   the window after Open, for docs/
#        (needs ImageMagick's import)
# Environment (set by CMake): MASTER_EXE PROBE_EXE CORVANT_SIM WINE E2E_DIR,
# and WINEPREFIX and DISPLAY, prepared by scripts/windows.
set -euo pipefail
case=$1
mkdir -p "$E2E_DIR"
work=$(mktemp -d "$E2E_DIR/window-$case.XXXXXX")
link=$E2E_DIR/com1
sim_pid="" master_pid=""
cleanup() {
  [ -n "$master_pid" ] && { kill "$master_pid" 2>/dev/null || true; wait "$master_pid" 2>/dev/null || true; }
  [ -n "$sim_pid" ] && { exec 8>&- || true; kill "$sim_pid" 2>/dev/null || true; wait "$sim_pid" 2>/dev/null || true; }
  rm -rf "$work"
}
trap cleanup EXIT

fail() {
  local shot=$E2E_DIR/window-$case-failure.xwd
  xwd -root -silent >"$shot" 2>/dev/null || true
  echo "window e2e $case: $*" >&2
  echo "  screen at the failure: $shot" >&2
  [ -f "$work/probe" ] && sed 's/^/  | /' "$work/probe" >&2
  exit 1
}

[ "$(readlink "$WINEPREFIX/dosdevices/com1" || true)" = "$link" ] ||
  fail "COM1 is not mapped to $link: run tests/windows/wine-prefix.sh $link first"

# The simulator, as in e2e.sh; its control commands go in on fd 8.
start_sim() {
  mkfifo "$work/ctl"
  "$CORVANT_SIM" "$@" <"$work/ctl" >"$work/sim.out" 2>&1 &
  sim_pid=$!
  exec 8>"$work/ctl"
  for _ in $(seq 100); do
    grep -q "serial port /dev/" "$work/sim.out" 2>/dev/null && break
    sleep 0.05
  done
  local pty
  pty=$(sed -n 's|^corvant-sim: serial port \(/dev/[^ ]*\).*|\1|p' "$work/sim.out" | head -1)
  [ -n "$pty" ] || fail "simulator did not start: $(cat "$work/sim.out")"
  ln -sfn "$pty" "$link"
}
sim() { echo "$*" >&8; }
# How many request frames the simulator has taken so far: the answer to a
# status command of its own (each status report ends with that line).
frames_taken() {
  local seen n=""
  seen=$(grep -c '^frames taken' "$work/sim.out" || true)
  sim status
  for _ in $(seq 100); do
    [ "$(grep -c '^frames taken' "$work/sim.out" || true)" -gt "$seen" ] && break
    sleep 0.05
  done
  n=$(sed -n 's/^frames taken: \([0-9]*\).*/\1/p' "$work/sim.out" | sed -n "$((seen + 1))p")
  [ -n "$n" ] || fail "the simulator did not report its frames"
  echo "$n"
}
probe() { "$WINE" "$PROBE_EXE" "$@" </dev/null 2>/dev/null | tr -d '\r'; }
# A control's column: 2 enabled, 3 checked, 4 text, 5 its middle, 6 a
# list's items.
field() { awk -F'\t' -v n="$1" -v c="$2" '$1 == n { print $c }' "$work/probe"; }
# Waits until every NAME=COLUMN:VALUE holds (NAME~COLUMN:VALUE: the column
# holds VALUE); fails after 30 s with the last state.
expect() {
  local deadline=$((SECONDS + 30)) ok
  while :; do
    probe >"$work/probe" || true
    ok=1
    for want in "$@"; do
      if [[ $want == *~* && ( $want != *=* || ${want%%~*} != *=* ) ]]; then
        local name=${want%%~*} rest=${want#*~}
        grep -qF -- "${rest#*:}" <<<"$(field "$name" "${rest%%:*}")" || { ok=0; break; }
      else
        local name=${want%%=*} rest=${want#*=}
        [ "$(field "$name" "${rest%%:*}")" = "${rest#*:}" ] || { ok=0; break; }
      fi
    done
    [ $ok -eq 1 ] && return 0
    [ $SECONDS -lt $deadline ] || fail "waited for: $*"
    sleep 0.2
  done
}
click() {  # click NAME: the left button at the control's middle
  probe >"$work/probe"
  local at x0 y0
  at=$(field "$1" 5)
  read -r x0 y0 < <(sed -n 's/^client \([0-9-]*\) \([0-9-]*\)$/\1 \2/p' "$work/probe")
  [ -n "$at" ] && [ -n "$x0" ] || fail "no place for $1"
  xdotool mousemove --sync $((x0 + ${at%,*})) $((y0 + ${at#*,})) click 1
}
# Replaces the text of an edit: click into it, clear it, type.
retype() {
  click "$1"
  xdotool key --delay 10 End BackSpace BackSpace BackSpace BackSpace
  xdotool type --delay 20 "$2"
}
# Waits for the message box CAPTION, checks that its text holds TEXT, and
# presses its button BUTTON.
answer_box() {
  local caption=$1 text=$2 button=$3 line="" deadline=$((SECONDS + 30))
  while [ -z "$line" ]; do
    line=$(probe boxes | awk -F'\t' -v c="$caption" '$2 == c' | head -1)
    [ -n "$line" ] || { [ $SECONDS -lt $deadline ] || fail "no '$caption' box"; sleep 0.2; }
  done
  grep -qF -- "$text" <<<"$line" || fail "the box says: $line"
  local at
  at=$(tr '\t' '\n' <<<"$line" | sed -n "s/^$button@//p")
  [ -n "$at" ] || fail "no $button button on: $line"
  xdotool mousemove --sync "${at%,*}" "${at#*,}" click 1
}
start_master() {
  "$WINE" "$MASTER_EXE" </dev/null >/dev/null 2>&1 &
  master_pid=$!
  expect rbComClose=3:1
}
# Chooses COM01 (typed in the list's field) and opens it.
open_port() {
  click Comport_select
  xdotool type --delay 20 "COM01"
  click rbComOpen
  expect rbComOpen=3:1 getIP=2:1 Panel7=2:1
}
buttons_off() { printf '%s=2:0 ' checkVersion getIP getMAC setIP defaultIP setAdjust getAdjust; }

case $case in
  startup)
    start_sim --quiet
    start_master
    # Closed: the commands and the results off, the port list on and listing COM1.
    # shellcheck disable=SC2046
    expect rbComClose=3:1 rbComOpen=3:0 Comport_select=2:1 Panel7=2:0 $(buttons_off) \
      ID_select=4:1 "mID_select=4:1 (QI)" EQ_select=2:0 DE_select=2:1 pMsgBar=4:"   " \
      Comport_select~6:COM01 ;;
  get-ip)
    start_sim
    start_master
    open_port
    click getIP
    expect IP0=4:192 IP1=4:168 IP2=4:0 IP3=4:10 Mask0=4:255 Gate3=4:1 mDNS0=4:8 sDNS3=4:4 getIP=2:1 ;;
  set-ip)
    start_sim
    start_master
    open_port
    click getIP
    expect IP3=4:10 getIP=2:1
    retype IP3 77
    expect IP3=4:77
    click setIP
    expect setIP=2:1
    # The frame: STX 31 17, address 10 (set 1), 01, the twenty octets, 00,
    # the sum check of all before it (the one's-complement sum inverted), ETX.
    bytes=(02 31 17 10 01 C0 A8 00 4D FF FF FF 00 C0 A8 00 01 08 08 08 08 08 08 04 04 00)
    sum=0
    for b in "${bytes[@]}"; do sum=$((sum + 16#$b)); done
    sum=$(((sum >> 8) + (sum & 255)))
    sum=$((((sum + (sum >> 8)) & 255) ^ 255))
    frame="${bytes[*]} $(printf '%02X' $sum) 03"
    grep -qF "$frame" <<<"$(field oRead 4)" || fail "sent: $(field oRead 4); wanted $frame"
    sim status
    for _ in $(seq 50); do grep -q "IP 192.168.0.77," "$work/sim.out" && break; sleep 0.1; done
    grep -q "IP 192.168.0.77," "$work/sim.out" || fail "the set did not reach the module: $(cat "$work/sim.out")" ;;
  commands)
    # The other commands one after another: version, MAC, the adjustment
    # read, and a level chosen by typing its item and then set.
    start_sim
    start_master
    open_port
    click checkVersion
    expect "tRead~4:* VERSION: 1.05ABCDEF" checkVersion=2:1
    click getMAC
    expect MAC0=4:2 MAC1=4:67 MAC2=4:86 MAC3=4:0 MAC4=4:1 MAC5=4:1 getMAC=2:1
    click getAdjust
    expect "DE_Data=4:0 (1000mVp-p /  0 Db)" "EQ_Data=4:0 ( 0 Db)" getAdjust=2:1
    click DE_select
    xdotool key End
    xdotool key --repeat 30 --delay 5 BackSpace
    xdotool type --delay 20 "2 ( 500mVp-p / -6 Db)"
    click setAdjust
    expect setAdjust=2:1 "pMsgBar=4:SET DE-EMPHASIS/EQUALIZTION DATA..."
    sim status
    for _ in $(seq 50); do grep -q "boards (eq/de): 1:0/2 " "$work/sim.out" && break; sleep 0.1; done
    grep -q "boards (eq/de): 1:0/2 " "$work/sim.out" || fail "the level did not reach the module: $(grep boards "$work/sim.out")" ;;
  silent)
    start_sim --quiet
    start_master
    open_port
    sim fault silent next
    click setIP
    # The box while the message bar says why; the commands back after it.
    answer_box Information "Check the 'Cable connection'..." "&Yes"
    expect "pMsgBar=4:TIMED OUT..." setIP=2:1 ;;
  default-no)
    start_sim --quiet
    start_master
    open_port
    before=$(frames_taken)
    [ "$before" -eq 0 ] || fail "$before frames before any command"
    click defaultIP
    answer_box Confirm "" "&No"
    expect defaultIP=2:1
    after=$(frames_taken)
    [ "$before" = "$after" ] || fail "answered No, yet $((after - before)) frames went out" ;;
  default-yes)
    start_sim --quiet
    start_master
    open_port
    before=$(frames_taken)
    click defaultIP
    answer_box Confirm "" "&Yes"
    expect "pMsgBar=4:SET THE TCP/IP INFORMATION DEFAULT VALUES(IP)..." defaultIP=2:1
    after=$(frames_taken)
    [ "$after" -gt "$before" ] || fail "answered Yes, yet no frame went out" ;;
  close)
    start_sim --quiet
    start_master
    click sbClose
    answer_box Confirm "" "&No"
    expect sbClose=2:1
    kill -0 "$master_pid" 2>/dev/null || fail "the window ended on No"
    click sbClose
    answer_box Confirm "" "&Yes"
    for _ in $(seq 100); do kill -0 "$master_pid" 2>/dev/null || break; sleep 0.1; done
    if kill -0 "$master_pid" 2>/dev/null; then fail "the window is still running after Yes"; fi
    code=0
    wait "$master_pid" || code=$?
    master_pid=""
    [ "$code" -eq 0 ] || fail "the window ended with status $code" ;;
  close-in-box|close-in-confirm)
    # A close asked for as taskkill asks it (WM_CLOSE to the windows) while
    # a box is up: after a failure, or in the confirmation before a reset.
    # The box is no Yes, nothing more goes out, and the program ends.
    start_sim --quiet
    start_master
    open_port
    if [ "$case" = close-in-box ]; then
      sim fault silent next
      click getIP
      probe_caption=Information
    else
      click defaultIP
      probe_caption=Confirm
    fi
    deadline=$((SECONDS + 30))
    until probe boxes | awk -F'\t' -v c="$probe_caption" '$2 == c' | grep -q .; do
      [ $SECONDS -lt $deadline ] || fail "no '$probe_caption' box"
      sleep 0.2
    done
    before=$(frames_taken)
    "$WINE" taskkill /IM "$(basename "$MASTER_EXE")" </dev/null >/dev/null 2>&1 || true
    for _ in $(seq 150); do kill -0 "$master_pid" 2>/dev/null || break; sleep 0.1; done
    if kill -0 "$master_pid" 2>/dev/null; then fail "the program is still running after the close"; fi
    code=0
    wait "$master_pid" || code=$?
    master_pid=""
    [ "$code" -eq 0 ] || fail "the program ended with status $code"
    after=$(frames_taken)
    [ "$before" = "$after" ] || fail "$((after - before)) frames went out after the close" ;;
  shot)
    start_sim --quiet
    start_master
    open_port
    xdotool mousemove --sync 0 0
    sleep 0.5
    import -window "$(xdotool search --name 'Configurator' | head -1)" "$2" ;;
  *) fail "unknown case" ;;
esac
echo "window e2e $case: ok"
