#!/usr/bin/env bash
# Installs what the tests need, builds, checks formatting and clang-tidy (scripts/lint.sh),
# and runs the whole suite: once as built for use, once under AddressSanitizer,
# LeakSanitizer and UndefinedBehaviorSanitizer, and then each fuzz target for a bounded time.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/packages.sh
quillon_install_packages "${quillon_run_packages[@]}" "${quillon_test_packages[@]}"

jobs="$(nproc)"
# Seconds each fuzz target runs; the targets run side by side as far as the cores allow.
fuzz_seconds="${QUILLON_FUZZ_SECONDS:-60}"
fuzz_targets=(dispatcher list_parser retrieval_writer stat_reply ini message_model)

step() {
    echo "=== $1"
    step_started=$SECONDS
}
step_done() {
    echo "=== $1: $((SECONDS - step_started)) s"
}

step "build"
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build -j "$jobs"
step_done "build"

# Formatting and clang-tidy; clang-tidy reads the compile commands the build just wrote.
step "lint"
scripts/lint.sh build
step_done "lint"

step "tests"
(cd build && QT_QPA_PLATFORM=offscreen ctest --output-on-failure -j "$jobs" --timeout 600 \
    --output-junit "$PWD/ctest-report.xml")
step_done "tests"

step "sanitizer build"
cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUILLON_SANITIZE=ON
cmake --build build-asan -j "$jobs"
step_done "sanitizer build"

step "tests under the sanitizers"
(
    cd build-asan
    export ASAN_OPTIONS="detect_leaks=1:check_initialization_order=1:strict_init_order=1:detect_stack_use_after_return=1:strict_string_checks=1"
    export LSAN_OPTIONS="suppressions=$PWD/../tests/sanitize/lsan.supp:print_suppressions=0"
    export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
    QT_QPA_PLATFORM=offscreen ctest --output-on-failure -j "$jobs" --timeout 900 \
        --output-junit "$PWD/ctest-report.xml"
)
step_done "tests under the sanitizers"

step "fuzz build"
CC=clang CXX=clang++ cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DQUILLON_FUZZ=ON
cmake --build build-fuzz --target quillon_fuzzers -j "$jobs"
step_done "fuzz build"

# One fuzz target for fuzz_seconds. New inputs go to the build directory, never into the
# seed corpus of the checkout; a crash leaves its input in build-fuzz/runs/<name>/.
run_fuzzer() {
    local name=$1
    local work="build-fuzz/runs/$name"
    mkdir -p "$work/corpus"
    rm -f "$work"/crash-* "$work"/leak-* "$work"/timeout-* "$work"/oom-*
    local status=0
    "build-fuzz/fuzz/fuzz_$name" -max_total_time="$fuzz_seconds" -timeout=10 \
        -rss_limit_mb=2048 -print_final_stats=1 -artifact_prefix="$work/" \
        "$work/corpus" "fuzz/corpus/$name" >"$work/log.txt" 2>&1 || status=$?
    echo "$status" >"$work/status"
}

step "fuzzing (${fuzz_seconds} s per target)"
for name in "${fuzz_targets[@]}"; do
    while [ "$(jobs -rp | wc -l)" -ge "$jobs" ]; do
        wait -n || true
    done
    run_fuzzer "$name" &
done
wait
fuzz_failed=0
for name in "${fuzz_targets[@]}"; do
    work="build-fuzz/runs/$name"
    runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$work/log.txt")
    if [ "$(cat "$work/status")" = 0 ]; then
        echo "fuzz_$name: ${runs:-?} inputs, no failure"
    else
        fuzz_failed=1
        echo "fuzz_$name FAILED; the input is kept in $work/. Last lines of its log:"
        tail -n 60 "$work/log.txt"
    fi
done
step_done "fuzzing (${fuzz_seconds} s per target)"

# ctest counts a skipped test as no failure; here a skip fails the run unless the README
# ("When a test may skip") allows it where the suite ran. Either way each one is named.
echo "=== skipped tests"
skips_refused=0
for suite in build build-asan; do
    echo "--- $suite"
    flags=()
    [ "$suite" = build-asan ] && flags=(--sanitized)
    scripts/skipped-tests.py "$suite/ctest-report.xml" "${flags[@]}" || skips_refused=1
done
if [ "$skips_refused" = 1 ]; then
    echo "Some tests skipped where they must run: see the lines above."
fi
if [ "$fuzz_failed" = 1 ] || [ "$skips_refused" = 1 ]; then
    exit 1
fi
