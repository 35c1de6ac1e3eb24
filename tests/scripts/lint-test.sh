#!/usr/bin/env bash
# scripts/lint.sh where it would find nothing to check: outside a git checkout, and in a
# checkout without a C++ file. Each must fail and say why, never pass; and clang-format must
# not wait on standard input, which here stays open without a byte for a minute.
# Usage: lint-test.sh SOURCE_DIR
set -euo pipefail
source_dir=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failed=0

run_lint() { # DIR: lint.sh copied into DIR, run there; prints its output, then its status
    mkdir -p "$1/scripts"
    cp "$source_dir/scripts/lint.sh" "$1/scripts/"
    mkfifo "$1.in"
    sleep 60 >"$1.in" &
    local writer=$! status=0
    (cd "$1" && bash scripts/lint.sh "$work/no-build") <"$1.in" >"$1.out" 2>&1 || status=$?
    kill "$writer"
    cat "$1.out"
    echo "exit status $status"
    [ "$status" -ne 0 ]
}

if ! run_lint "$work/plain"; then
    echo "FAIL: lint.sh passed outside a git checkout"
    failed=1
fi

git init -q "$work/empty"
if ! run_lint "$work/empty"; then
    echo "FAIL: lint.sh passed in a checkout without C++ files"
    failed=1
elif ! grep -q "^clang-format: git lists no C++ file" "$work/empty.out"; then
    echo "FAIL: lint.sh did not say that the format gate had no file to check"
    failed=1
fi

[ "$failed" -eq 0 ] && echo "lint.sh refuses to check nothing"
exit "$failed"
