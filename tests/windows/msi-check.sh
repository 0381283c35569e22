#!/usr/bin/env bash
# The installer under Wine: installs MSI quietly, runs the installed window
# (to its first paint) and tool, installs NEWER over it (which must replace
# it in place, leaving one product), then removes it, and checks that
# nothing of it is left: files, folder, Start-menu shortcut, its registry
# key, uninstall entry.
# usage: msi-check.sh MSI NEWER_MSI   (WINEPREFIX set, its Wine server up)
# MSI_CHECK_CAFILE: when set, the installed programs must verify against it.
set -euo pipefail
msi=$1 newer=$2
: "${WINEPREFIX:?}"
export WINEDEBUG=-all
dir="$WINEPREFIX/drive_c/Program Files/Corvant Master"
# The machine's Start menu, or the user's where Wine's installer puts it.
menus=("$WINEPREFIX/drive_c/ProgramData/Microsoft/Windows/Start Menu/Programs"
       "$WINEPREFIX"/drive_c/users/*/AppData/Roaming/Microsoft/Windows/Start\ Menu/Programs)
shortcuts() { find "${menus[@]}" -maxdepth 1 -name 'Corvant Master*.lnk' 2>/dev/null; }
fail() { echo "msi-check: $*" >&2; exit 1; }
products() {  # the uninstall entries named Corvant Master, one line each
  wine reg query 'HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall' /s </dev/null 2>/dev/null |
    tr -d '\r' | grep -c 'DisplayName.*REG_SZ.*Corvant Master$' || true
}
version_of() {
  wine reg query 'HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall' /s </dev/null 2>/dev/null |
    tr -d '\r' | sed -n 's/.*DisplayVersion *REG_SZ *//p' | head -1
}
msiexec() { wine msiexec "$@" </dev/null >/dev/null 2>&1 || fail "msiexec $* failed"; }
# However it ends, the prefix is left without the product, so that the next
# run starts clean.
remove_all() {
  for m in "$newer" "$msi"; do wine msiexec /x "$(winepath -w "$m")" /qn </dev/null >/dev/null 2>&1 || true; done
}
trap remove_all EXIT

[ "$(products)" -eq 0 ] || fail "Corvant Master is installed already"
msiexec /i "$(winepath -w "$msi")" /qn
for f in corvant-master.exe corvant.exe README.txt cli.md licences/libcli11-dev.txt; do
  [ -f "$dir/$f" ] || fail "not installed: $f"
done
[ -n "$(shortcuts)" ] || fail "no Start-menu shortcut"
# The programs it installs carry the signature the stage gave them.
if [ -n "${MSI_CHECK_CAFILE:-}" ]; then
  for f in corvant-master.exe corvant.exe; do
    osslsigncode verify -CAfile "$MSI_CHECK_CAFILE" -in "$dir/$f" >/dev/null 2>&1 ||
      fail "installed $f is not signed by $MSI_CHECK_CAFILE"
  done
fi
[ "$(products)" -eq 1 ] || fail "installed $(products) times"
wine reg query 'HKLM\Software\Corvant\Corvant Master' </dev/null >/dev/null 2>&1 ||
  fail "no registry key HKLM\Software\Corvant\Corvant Master"
first=$(version_of)

out=$(wine "$dir/corvant.exe" --version </dev/null 2>&1 | tr -d '\r') || fail "installed corvant.exe failed: $out"
grep -q "corvant" <<<"$out" || fail "installed corvant.exe printed: $out"
wine "$dir/corvant-master.exe" --exit-after-first-paint </dev/null >/dev/null 2>&1 ||
  fail "installed corvant-master.exe did not paint its window"

msiexec /i "$(winepath -w "$newer")" /qn
[ "$(products)" -eq 1 ] || fail "after the upgrade $(products) products are installed"
second=$(version_of)
[ "$second" != "$first" ] || fail "the upgrade left version $first"
[ -f "$dir/corvant-master.exe" ] || fail "the upgrade removed the window"

msiexec /x "$(winepath -w "$newer")" /qn
[ "$(products)" -eq 0 ] || fail "still installed after removal"
[ ! -e "$dir" ] || fail "left behind: $(find "$dir" | head -5)"
[ -z "$(shortcuts)" ] || fail "the shortcut is left: $(shortcuts)"
if wine reg query 'HKLM\Software\Corvant' </dev/null >/dev/null 2>&1; then
  fail "its registry key is left: HKLM\Software\Corvant"
fi
echo "msi-check: installed, ran, upgraded $first -> $second in place, removed"
