#!/usr/bin/env bash
# Runs one QtTest executable as it is. When it passed and yet skipped a case, a last line says
# so, for ctest's SKIP_REGULAR_EXPRESSION: ctest then reports the test as skipped, not as
# passed, and a failure (a failed case, a crash, a sanitizer's report at exit) stays a failure.
set -uo pipefail
log="$(mktemp)"
trap 'rm -f "$log"' EXIT
"$@" 2>&1 | tee "$log"
status=$?
if [ "$status" = 0 ] && grep -q '^SKIP   :' "$log"; then
    echo "quillon-test: some cases were skipped"
fi
exit "$status"
