#!/usr/bin/env bash
# The bash completion script, sourced in a plain non-interactive bash,
# completing against the real program and a port map.
#   completion_test.sh COMPLETION-SCRIPT CORVANT
set -uo pipefail
script=$(realpath "$1")
prog=$(realpath "$2")
work=$(mktemp -d /tmp/corvant-completion.XXXXXX)
trap 'rm -rf "$work"' EXIT
printf 'COM1 /dev/pts/99\nCOM12 /dev/serial/by-id/usb-FTDI_x-if00-port0\n' >"$work/map"
touch "$work/wall.json"
export CORVANT_SERIAL_MAP=$work/map

# complete LINE -> the candidates, sorted, on one line
complete_line() {
  bash -c '
    source "$1"
    read -ra COMP_WORDS <<<"$2"
    [[ $2 == *" " ]] && COMP_WORDS+=("")
    COMP_WORDS[0]=$3
    COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
    COMP_LINE=$2
    COMP_POINT=${#COMP_LINE}
    _corvant
    printf "%s\n" "${COMPREPLY[@]}" | sort | tr "\n" " "' _ "$script" "$1" "$prog"
}

status=0
check() {  # LINE EXPECTED
  local got
  got=$(cd "$work" && complete_line "$1" 2>"$work/err")
  got=${got% }
  if [[ -s $work/err ]]; then
    echo "FAIL: '$1' wrote to stderr: $(cat "$work/err")"
    status=1
  elif [[ $got != "$2" ]]; then
    echo "FAIL: '$1' completes to '$got', expected '$2'"
    status=1
  else
    echo "ok:   '$1' -> $got"
  fi
}

check "corvant sc" "scan"
check "corvant p" "plan ports power-off power-on"
check "corvant --port " "COM1 COM12"
check "corvant --port COM1 ge" "get-ip"
check "corvant --port COM1 --id 3 v" "version"
check "corvant --id " "1 2 3 4 5 6 7 8 9"
check "corvant --tr" "--trace"
check "corvant scan --i" "--id --ids"
check "corvant adjust-get --board " "1 2 3 4 5 6 7 8"
check "corvant apply wa" "wall.json"
check "corvant scan --ids " ""
check "corvant ports --n" "--names"
grep -q '^complete -F _corvant corvant$' "$script" || { echo "FAIL: no complete line"; status=1; }
exit $status
