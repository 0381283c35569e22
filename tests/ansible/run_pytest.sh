#!/bin/sh
# pytest for ctest, under Debian's python3 (where ansible-core lives):
# 77 (skipped) when pytest or ansible-core is missing, or when every test
# skipped itself; pytest's 5 (no tests collected) is a failure, since a
# suite that went missing must not pass.
#   run_pytest.sh FILE [pytest options]
command -v pytest-3 >/dev/null 2>&1 || { echo "no pytest-3 (scripts/install-deps)"; exit 77; }
python3_of_pytest=$(sed -n '1s/^#! *//p' "$(command -v pytest-3)")
"$python3_of_pytest" -c 'import ansible' 2>/dev/null || { echo "no ansible-core (scripts/install-deps)"; exit 77; }
out=$(mktemp)
trap 'rm -f "$out"' EXIT
PYTHONDONTWRITEBYTECODE=1 pytest-3 -p no:cacheprovider -rs "$@" >"$out" 2>&1
rc=$?
cat "$out"
case $rc in
  5) echo "run_pytest.sh: pytest collected no tests from $*"; exit 1 ;;
  0) tail -n 1 "$out" | grep -q ' passed' || exit 77 ;;
esac
exit $rc
