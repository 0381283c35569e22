#!/usr/bin/env bash
# usage: with-sim.sh SIM E2E_DIR WINE TESTS.exe [ARGS]
#        with-sim.sh --each SIM E2E_DIR WINE TESTS.exe [--gtest_filter=...]
#          every test of the program in a process of its own, each with a
#          simulator of its own; a summary names the ones that failed
# Runs a Windows test program under Wine (one row of the window's scenario
# table, or one of the form's line tests) against a simulator (SIM, the
# Linux corvant-sim) of its own:
# display sets 1 and 3 on a pseudo-terminal that COM1 reaches (Wine maps
# COM1 to $E2E_DIR/com1), its standard input a FIFO the row writes control
# commands into, its log the test reads back. Listing the tests needs none.
# Environment: WINEPREFIX and DISPLAY, prepared by scripts/windows.
set -euo pipefail
if [ "$1" = --each ]; then
  shift
  self=$0 sim=$1 dir=$2 wine=$3 exe=$4
  shift 4
  failed=() count=0 suite=""
  while IFS= read -r line; do
    line=${line%$'\r'}
    case $line in
      "" | " "*) ;;
      *) suite=$line; continue ;;
    esac
    name=${line#  }
    name=${name%%  #*}
    [ -n "$name" ] || continue
    count=$((count + 1))
    "$self" "$sim" "$dir" "$wine" "$exe" "--gtest_filter=$suite$name" || failed+=("$suite$name")
  done < <("$wine" "$exe" --gtest_list_tests "$@" </dev/null 2>/dev/null)
  [ $count -gt 0 ] || { echo "with-sim: $exe lists no test" >&2; exit 1; }
  [ ${#failed[@]} -eq 0 ] || { printf 'with-sim: failed: %s\n' "${failed[@]}" >&2; exit 1; }
  echo "with-sim: $count passed"
  exit 0
fi
CORVANT_SIM=$1 E2E_DIR=$2
shift 2
case " $* " in *" --gtest_list_tests "*) exec "$@" ;; esac
mkdir -p "$E2E_DIR"
work=$(mktemp -d "$E2E_DIR/scenario.XXXXXX")
sim_pid=""
cleanup() {
  [ -n "$sim_pid" ] && { exec 8>&- || true; kill "$sim_pid" 2>/dev/null || true; wait "$sim_pid" 2>/dev/null || true; }
  rm -rf "$work"
}
trap cleanup EXIT
mkfifo "$work/ctl"
"$CORVANT_SIM" --ids 1,3 <"$work/ctl" >"$work/sim.out" 2>&1 &
sim_pid=$!
exec 8>"$work/ctl"  # held open, so the simulator's input stays open between rows' writes
for _ in $(seq 100); do
  grep -q "serial port /dev/" "$work/sim.out" 2>/dev/null && break
  sleep 0.05
done
pty=$(sed -n 's|^corvant-sim: serial port \(/dev/[^ ]*\).*|\1|p' "$work/sim.out" | head -1)
[ -n "$pty" ] || { echo "scenario: the simulator did not start: $(cat "$work/sim.out")" >&2; exit 1; }
ln -sfn "$pty" "$E2E_DIR/com1"
status=0
SCENARIO_SIM_CONTROL=$work/ctl SCENARIO_SIM_LOG=$work/sim.out "$@" </dev/null || status=$?
[ $status -eq 0 ] || sed 's/^/  sim | /' "$work/sim.out" >&2
exit $status
