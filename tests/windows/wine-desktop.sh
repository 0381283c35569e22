#!/usr/bin/env bash
# Readies the Wine prefix ($WINEPREFIX, made by wine-prefix.sh) for the
# window's runs on a bare X server (Xvfb, no window manager):
# - Wine draws the frames itself (X11 Driver Managed=N): with no window
#   manager to answer, each message box otherwise takes 2 s to come up;
# - the Windows faces the layout names stand for the Liberation family of
#   the same metrics (Courier New must stay fixed-pitch), and the title
#   bar's glyph fonts come from Wine's own;
# - the desktop colours a default Windows XP desktop has, the ones the Qt
#   window draws with, so the two windows can be compared.
# Run with the prefix's Wine server up; what it sets is read as each
# program starts.
set -euo pipefail
: "${WINEPREFIX:?}"
export WINEDEBUG=-all
fonts=$WINEPREFIX/drive_c/windows/Fonts
mkdir -p "$fonts"
for f in tahoma.ttf tahomabd.ttf marlett.ttf; do
  [ -f "$fonts/$f" ] || cp "/usr/share/wine/fonts/$f" "$fonts/"
done
# One import for all the values: each `wine reg add` is a process of its own.
reg=$(mktemp --suffix=.reg)
trap 'rm -f "$reg"' EXIT
cat >"$reg" <<'REG'
REGEDIT4

[HKEY_CURRENT_USER\Software\Wine\X11 Driver]
"Managed"="N"

[HKEY_CURRENT_USER\Software\Wine\Fonts\Replacements]
"Arial"="Liberation Sans"
"Arial Narrow"="Liberation Sans Narrow"
"Courier New"="Liberation Mono"
"MS Sans Serif"="Liberation Sans"

[HKEY_CURRENT_USER\Control Panel\Colors]
"ActiveBorder"="212 208 200"
"Background"="0 78 152"
"ButtonFace"="236 233 216"
"ButtonHilight"="255 255 255"
"ButtonShadow"="172 168 153"
"ButtonDkShadow"="113 111 100"
"ButtonLight"="241 239 226"
"GrayText"="172 168 153"
"Window"="255 255 255"
"InfoWindow"="255 255 225"
"Hilight"="49 106 197"
REG
wine regedit /S "$(winepath -w "$reg")" </dev/null >/dev/null 2>&1
