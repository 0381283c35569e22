#!/usr/bin/env bash
# The installer under Wine: installs MSI quietly, runs the installed window
# (to its first paint) and tool; installs REBUILD (the same version, a new
# product code) over it, which must replace it (one product); installs
# NEWER over that (replaced in place again); removes it with /x while the
# window runs, which must close the window and leave nothing (or end 3010
# with the files scheduled for deletion at restart); then installs MSI into
# a folder of its own with spaces and removes it with a plain /x. After
# each removal nothing of it may be left: files, folder, Start-menu
# shortcut, its registry key, uninstall entry.
# usage: msi-check.sh MSI REBUILD NEWER   (WINEPREFIX set, its Wine server up)
# MSI_CHECK_CAFILE: when set, the installed programs must verify against it.
# MSI_CHECK_PROBE: window-probe.exe, to know when the window is up.
set -euo pipefail
msi=$1 rebuild=$2 newer=$3
: "${WINEPREFIX:?}"
export WINEDEBUG=-all
dir="$WINEPREFIX/drive_c/Program Files/Corvant Master"
# The machine's Start menu, or the user's where Wine's installer puts it.
menus=("$WINEPREFIX/drive_c/ProgramData/Microsoft/Windows/Start Menu/Programs"
       "$WINEPREFIX"/drive_c/users/*/AppData/Roaming/Microsoft/Windows/Start\ Menu/Programs)
shortcuts() { find "${menus[@]}" -maxdepth 1 \( -name 'Corvant Master*.lnk' -o -name 'Corvant wall view.lnk' \) 2>/dev/null; }
fail() { echo "msi-check: $*" >&2; exit 1; }
products() {  # the uninstall entries named Corvant Master, one line each
  wine reg query 'HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall' /s </dev/null 2>/dev/null |
    tr -d '\r' | grep -c 'DisplayName.*REG_SZ.*Corvant Master$' || true
}
# Nothing of it left after a removal, from the folder DIR.
removed() {
  [ "$(products)" -eq 0 ] || fail "$1: still installed"
  [ ! -e "$2" ] || fail "$1: left behind: $(find "$2" | head -5)"
  [ -z "$(shortcuts)" ] || fail "$1: the shortcut is left: $(shortcuts)"
  if wine reg query 'HKLM\Software\Corvant' </dev/null >/dev/null 2>&1; then
    fail "$1: its registry key is left: HKLM\Software\Corvant"
  fi
}
version_of() {
  wine reg query 'HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall' /s </dev/null 2>/dev/null |
    tr -d '\r' | sed -n 's/.*DisplayVersion *REG_SZ *//p' | head -1
}
msiexec() { wine msiexec "$@" </dev/null >/dev/null 2>&1 || fail "msiexec $* failed"; }
# However it ends, the prefix is left without the product, so that the next
# run starts clean.
remove_all() {
  for m in "$newer" "$rebuild" "$msi"; do wine msiexec /x "$(winepath -w "$m")" /qn </dev/null >/dev/null 2>&1 || true; done
}
trap remove_all EXIT

[ "$(products)" -eq 0 ] || fail "Corvant Master is installed already"
msiexec /i "$(winepath -w "$msi")" /qn
for f in corvant-master.exe corvant.exe README.txt cli.md licences/libcli11-dev.txt; do
  [ -f "$dir/$f" ] || fail "not installed: $f"
done
[ -n "$(shortcuts)" ] || fail "no Start-menu shortcut"
# The wall view's entry starts the tool's server (the .lnk holds its
# arguments in UTF-16: without the zero bytes they read as text).
wall_view=$(shortcuts | grep 'Corvant wall view.lnk' || true)
[ -n "$wall_view" ] || fail "no Start-menu entry \"Corvant wall view\""
tr -d '\000' <"$wall_view" | grep -q serve || fail "the wall view's entry does not start corvant serve"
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

# The same version built again (a new product code) replaces it.
code_of() { msiinfo export "$1" Property | tr -d '\r' | sed -n 's/^ProductCode\t//p'; }
[ "$(code_of "$rebuild")" != "$(code_of "$msi")" ] || fail "the rebuild has the same product code"
msiexec /i "$(winepath -w "$rebuild")" /qn
[ "$(products)" -eq 1 ] || fail "after a rebuild of the same version $(products) products are installed"
[ "$(version_of)" = "$first" ] || fail "the rebuild left version $(version_of)"
[ -f "$dir/corvant-master.exe" ] || fail "the rebuild removed the window"

msiexec /i "$(winepath -w "$newer")" /qn
[ "$(products)" -eq 1 ] || fail "after the upgrade $(products) products are installed"
second=$(version_of)
[ "$second" != "$first" ] || fail "the upgrade left version $first"
[ -f "$dir/corvant-master.exe" ] || fail "the upgrade removed the window"

# Removed while the window runs: the window is closed (as a user closes
# it: it ends with 0) and the files go, or Windows Installer says 3010 and
# has the files' deletion pending for the restart.
wine "$dir/corvant-master.exe" </dev/null >/dev/null 2>&1 &
window=$!
for _ in $(seq 100); do
  if [ -n "${MSI_CHECK_PROBE:-}" ]; then
    wine "$MSI_CHECK_PROBE" </dev/null >/dev/null 2>&1 && break
  else
    sleep 3 && break
  fi
  sleep 0.1
done
kill -0 "$window" 2>/dev/null || fail "the installed window did not stay open"
set +e
wine msiexec /x "$(winepath -w "$newer")" /qn </dev/null >/dev/null 2>&1
code=$?
set -e
for _ in $(seq 100); do kill -0 "$window" 2>/dev/null || break; sleep 0.1; done
if kill -0 "$window" 2>/dev/null; then
  kill "$window" 2>/dev/null || true
  [ "$code" -eq 3010 ] || fail "removal ended $code and left the window running"
fi
case $code in
  0)
    wait "$window" || fail "the window was ended, not closed (exit $?)"
    removed "removal with the window open" "$dir" ;;
  3010)
    pending=$(wine reg query 'HKLM\System\CurrentControlSet\Control\Session Manager' \
                /v PendingFileRenameOperations </dev/null 2>/dev/null | tr -d '\r')
    grep -qi 'corvant-master.exe' <<<"$pending" || fail "removal ended 3010 with no deletion pending" ;;
  *) fail "removal with the window open ended $code" ;;
esac

# A folder of its own, with spaces, found again by a plain /x.
custom='C:\Corvant Test\Custom Folder\'
custom_dir="$WINEPREFIX/drive_c/Corvant Test/Custom Folder"
msiexec /i "$(winepath -w "$msi")" /qn "INSTALLDIR=$custom"
[ -f "$custom_dir/corvant-master.exe" ] || fail "not installed into $custom"
[ ! -e "$dir" ] || fail "installed into $dir, not $custom"
msiexec /x "$(winepath -w "$msi")" /qn
removed "plain removal from $custom" "$custom_dir"
rmdir "$WINEPREFIX/drive_c/Corvant Test" 2>/dev/null || true
echo "msi-check: installed, ran, replaced by a rebuild of $first, upgraded $first -> $second in place," \
     "removed with the window open (exit $code), removed from a folder of its own"
