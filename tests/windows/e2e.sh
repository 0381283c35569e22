#!/usr/bin/env bash
# One end-to-end case: corvant.exe under Wine talks through COM1 to the
# Linux simulator. Wine maps COM1 (HKLM\Software\Wine\Ports) to a fixed
# symlink, which each run points at the simulator's pseudo-terminal.
#
# usage: e2e.sh CASE   (version get-ip set-ip scan apply timeout nak hangup ports)
# Environment (set by CMake): CORVANT_EXE CORVANT_SIM WINE E2E_DIR,
# and WINEPREFIX, prepared by wine-prefix.sh.
set -euo pipefail
case=$1
mkdir -p "$E2E_DIR"
work=$(mktemp -d "$E2E_DIR/$case.XXXXXX")
link=$E2E_DIR/com1
sim_pid=""
cleanup() {
  [ -n "$sim_pid" ] && { exec 8>&- || true; kill "$sim_pid" 2>/dev/null || true; wait "$sim_pid" 2>/dev/null || true; }
  rm -rf "$work"
}
trap cleanup EXIT

fail() { echo "e2e $case: $*" >&2; exit 1; }

[ "$(readlink "$WINEPREFIX/dosdevices/com1" || true)" = "$link" ] ||
  fail "COM1 is not mapped to $link: run tests/windows/wine-prefix.sh $link first"

# Starts the simulator with the given options and points COM1 at it. Its
# standard input is a pipe held on fd 8: closing it ends the simulator.
start_sim() {
  mkfifo "$work/ctl"
  "$CORVANT_SIM" --quiet "$@" <"$work/ctl" >"$work/sim.out" 2>&1 &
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

# Runs corvant.exe; sets $out, $err and $code.
run() {
  code=0
  "$WINE" "$CORVANT_EXE" --port COM1 "$@" >"$work/out" 2>"$work/err" </dev/null || code=$?
  out=$(tr -d '\r' <"$work/out")
  err=$(tr -d '\r' <"$work/err")
}
expect() {  # expect CODE TEXT: exit status CODE and TEXT in the output
  [ "$code" -eq "$1" ] || fail "exit status $code, wanted $1; out: $out; err: $err"
  grep -qF -- "$2" <<<"$out$err" || fail "no '$2' in: $out $err"
}

case $case in
  version)
    start_sim --version 2.31WINE01
    run version
    expect 0 "2.31WINE01" ;;
  get-ip)
    start_sim
    run --json get-ip
    expect 0 '"ip"' ;;
  set-ip)
    start_sim
    run set-ip --ip 10.1.2.3 --mask 255.255.0.0 --gateway 10.1.0.1 --dns0 10.1.0.2 --dns1 0.0.0.0
    expect 0 ""
    run --json get-ip
    expect 0 "10.1.2.3"
    grep -qF "255.255.0.0" <<<"$out" || fail "mask not read back: $out" ;;
  scan)
    start_sim --ids 2,5
    run scan --ids 1-6
    expect 0 ""
    for id in 2 5; do grep -qE "^ *$id .*1\.05" <<<"$out" || fail "set $id missing: $out"; done ;;
  apply)
    start_sim --ids 1,2
    "$WINE" "$CORVANT_EXE" plan --base 192.168.7.10 --mask 255.255.255.0 --gateway 192.168.7.1 \
      --dns0 192.168.7.2 --dns1 0.0.0.0 --ids 1,2 -o 'Z:'"$work/plan.json" \
      </dev/null >/dev/null 2>&1 || fail "plan failed"
    run apply 'Z:'"$work/plan.json"
    expect 0 ""
    run --id 2 --json get-ip
    expect 0 "192.168.7.11" ;;
  timeout)
    start_sim --fault silent
    run get-ip
    expect 4 "TIMED OUT" ;;
  nak)
    start_sim --fault nak
    run version
    expect 5 "" ;;
  hangup)
    start_sim --fault hangup:3
    run get-ip
    # The line drops mid-reply: a read error at once, not a wait for the limit.
    expect 7 "Unkonwn Error..." ;;
  ports)
    start_sim
    run --json ports
    expect 0 '"port": "COM1"'
    grep -qF '"canOpen": true' <<<"$out" || fail "COM1 cannot be opened: $out" ;;
  *) fail "unknown case" ;;
esac
echo "e2e $case: ok"
