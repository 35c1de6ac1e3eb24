#!/usr/bin/env bash
# quillon_quietly (scripts/packages.sh), the start command's quiet steps: on a terminal one
# line with the step's progress and then its outcome, none of the step's own output, which
# goes whole to the log; a failed step shows the end of its log and gives its exit status.
# Usage: quietly-test.sh SOURCE_DIR
set -euo pipefail
source_dir=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failed=0
fail() {
    echo "FAIL: $*"
    failed=1
}

# A step that talks as ninja does, one that talks as apt does, and one that fails; each run
# on a terminal of its own (script), as a learner's first start is.
cat >"$work/steps.sh" <<STEPS
set -euo pipefail
source "$source_dir/scripts/packages.sh"
quillon_quietly "Building" "$work/build.log" sh -c 'for i in 1 2 3; do echo "[\$i/3] Building CXX object a\$i.o"; done'
quillon_quietly "Installing" "$work/packages.log" sh -c 'echo "Selecting previously unselected package a."; echo "pmstatus:a:50.0:Installing a"'
status=0
quillon_quietly "Failing" "$work/failing.log" sh -c 'echo "the first line"; echo "what went wrong" >&2; exit 7' || status=\$?
echo "status \$status"
STEPS
script -qec "bash $work/steps.sh" "$work/terminal" >/dev/null
screen=$(tr -d '\r' <"$work/terminal" | sed -e '/^Script /d')

grep -q $'Building... 1/3\e\[KBuilding... 2/3\e\[KBuilding... 3/3\e\[KBuilding: done in' <<<"$(tr -d '\r' <"$work/terminal")" ||
    fail "no progress line for the build: $screen"
grep -q 'Installing... 50 %' <<<"$screen" || fail "no progress for apt's status lines: $screen"
grep -q 'Building CXX object\|Selecting previously' <<<"$screen" && fail "the steps' output reached the terminal: $screen"
grep -q 'Failing: failed (exit status 7)' <<<"$screen" || fail "a failed step is not named: $screen"
grep -q 'what went wrong' <<<"$screen" || fail "a failed step's log is not shown: $screen"
grep -q '^status 7$' <<<"$screen" || fail "a failed step's status is not given back: $screen"
[ "$(wc -l <"$work/build.log")" -eq 3 ] || fail "the build's log is not whole: $(cat "$work/build.log")"

[ "$failed" -eq 0 ] && echo "quiet steps: one line each on a terminal, the output in their logs"
exit "$failed"
