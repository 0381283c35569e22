#!/usr/bin/env bash
# Makes the Wine prefix the Windows tests run in ($WINEPREFIX, created when
# missing) and maps its COM1 to the fixed symlink LINK that each end-to-end
# run points at the simulator's pseudo-terminal. Run with no Wine server
# running; Wine applies the port mapping when its server starts.
# usage: wine-prefix.sh LINK
set -euo pipefail
link=$1
: "${WINEPREFIX:?}"
export WINEDEBUG=-all
mkdir -p "$(dirname "$link")"
if [ ! -f "$WINEPREFIX/system.reg" ]; then
  wineboot --init </dev/null >/dev/null 2>&1
fi
if [ "$(readlink "$WINEPREFIX/dosdevices/com1" || true)" != "$link" ]; then
  wine reg add 'HKLM\Software\Wine\Ports' /v COM1 /t REG_SZ /d "$link" /f </dev/null >/dev/null 2>&1
  wineserver -k || true
  wine wineboot </dev/null >/dev/null 2>&1
  wineserver -w
fi
[ "$(readlink "$WINEPREFIX/dosdevices/com1")" = "$link" ] || {
  echo "wine-prefix: COM1 is not mapped to $link" >&2
  exit 1
}
