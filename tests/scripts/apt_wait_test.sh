#!/usr/bin/env bash
# The set-up scripts' apt-get wrapper against a package manager that another
# program holds: it says so and waits, or gives up after its limit. apt runs
# on a scratch state directory (APT_CONFIG), so the machine's own is untouched.
#   apt_wait_test.sh SCRIPTS-DIR
set -uo pipefail
scripts=$(realpath "$1")
work=$(mktemp -d /tmp/corvant-apt-wait.XXXXXX)
holder=""
trap '[ -n "$holder" ] && kill "$holder" 2>/dev/null; rm -rf "$work"' EXIT
mkdir -p "$work/dpkg/updates" "$work/lists/partial" "$work/cache/archives/partial"
touch "$work/dpkg/status"
cat >"$work/apt.conf" <<CONF
Dir::State::status "$work/dpkg/status";
Dir::State::Lists "$work/lists";
Dir::Cache "$work/cache";
CONF
export APT_CONFIG=$work/apt.conf

# Holds dpkg's frontend lock as dpkg does (a POSIX record lock) until killed.
hold_lock() {
  python3 -c 'import fcntl, sys, signal
f = open(sys.argv[1], "w"); fcntl.lockf(f, fcntl.LOCK_EX)
print("held", flush=True); signal.pause()' "$work/dpkg/lock-frontend" >"$work/held" &
  holder=$!
  while [ ! -s "$work/held" ]; do sleep 0.1; done
}
release_lock() { kill "$holder"; wait "$holder" 2>/dev/null; holder=""; rm -f "$work/held"; }

status=0
fail() { echo "FAIL: $*" >&2; status=1; }

# Busy, then free: says who holds it, waits, and apt-get runs.
hold_lock
( sleep 3; kill "$holder" ) &
out=$(bash -c 'sudo=""; . "$1/apt-wait"; apt_get -qq check && echo ran' _ "$scripts" 2>&1)
wait
holder=""; rm -f "$work/held"
[[ $out == *"the package manager is busy (python3 (process "*"holds its lock); waiting up to 600 s"* ]] ||
  fail "no word of the wait: $out"
[[ $out == *"the package manager is free"*ran ]] || fail "apt-get did not run after the wait: $out"

# Busy past the limit: says so and fails, apt-get never runs.
hold_lock
out=$(CORVANT_APT_WAIT=1 bash -c 'sudo=""; . "$1/apt-wait"; apt_get -qq check && echo ran' _ "$scripts" 2>&1)
rc=$?
release_lock
[ "$rc" -ne 0 ] || fail "success reported while the lock was held: $out"
[[ $out == *"still busy after 1 s"* && $out != *ran* ]] || fail "limit not reported: $out"

# Free: no word of waiting.
out=$(bash -c 'sudo=""; . "$1/apt-wait"; apt_get -qq check && echo ran' _ "$scripts" 2>&1)
[ "$out" = ran ] || fail "a free package manager was reported: $out"
exit $status
