#!/usr/bin/env bash
# scripts/screenshots.sh makes every picture the README shows, from this build.
# Usage: screenshots-test.sh SOURCE_DIR BUILD_DIR
set -euo pipefail
source_dir=$1
build=$2
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
bash "$source_dir/scripts/screenshots.sh" "$build" "$out" >"$out/log" 2>&1 || {
    cat "$out/log"
    exit 1
}
failed=0
for picture in $(grep -o 'docs/[a-z]*\.png' "$source_dir/README.md" | sort -u); do
    if ! file "$out/${picture#docs/}" | grep -q 'PNG image data'; then
        echo "FAIL: $picture was not made"
        failed=1
    fi
done
[ "$failed" -eq 0 ] && echo "every picture of the README made: $(cd "$out" && echo *.png)"
exit "$failed"
