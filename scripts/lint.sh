#!/usr/bin/env bash
# The two source gates of the test run: clang-format over every tracked C++ file, clang-tidy
# (.clang-tidy) over our own translation units in build/compile_commands.json. Any finding is
# printed and fails the run. Usage: scripts/lint.sh [build directory, default build]
set -euo pipefail
cd "$(dirname "$0")/.."
root="$PWD"
build="${1:-build}"
jobs="$(nproc)"
ours=(src tests tools bench fuzz packaging)
failed=0

# Format: --Werror turns each place that would change into an error naming file and line.
# The list is taken whole first, so that a missing git or a checkout that is none fails here,
# and an empty one is refused: clang-format given no file would read standard input and
# pass having checked nothing.
tracked="$(git ls-files -- "${ours[@]}")"
mapfile -t sources < <(grep -E '\.(cpp|h)$' <<<"$tracked" || true)
if [ ${#sources[@]} -eq 0 ]; then
    echo "clang-format: git lists no C++ file under ${ours[*]}; nothing would be checked."
    exit 1
fi
if ! clang-format --dry-run --Werror "${sources[@]}" </dev/null; then
    echo "clang-format: the files above differ from .clang-format; run clang-format -i on them."
    failed=1
fi

# Tidy: our .cpp files only, never what moc, rcc or autogen wrote into the build directory.
# Headers count when they are ours; a header's finding is shown once, not once per includer.
mapfile -t units < <(python3 - "$root" "$build/compile_commands.json" "${ours[@]}" <<'EOF'
import json, os, sys
root, db, dirs = sys.argv[1], sys.argv[2], sys.argv[3:]
entries = json.load(open(db))
files = {os.path.normpath(os.path.join(e["directory"], e["file"])) for e in entries}
for f in sorted(files):
    if f.endswith(".cpp") and os.path.relpath(f, root).split(os.sep)[0] in dirs:
        print(f)
EOF
)
if [ ${#units[@]} -eq 0 ]; then
    echo "No translation unit of ours in $build/compile_commands.json."
    exit 1
fi
root_pattern="$(printf '%s' "$root" | sed 's/[][\.*^$+?(){}|]/\\&/g')"
header_filter="^$root_pattern/($(IFS='|'; echo "${ours[*]}"))/"
logs="$(mktemp -d)"
trap 'rm -rf "$logs"' EXIT
printf '%s\n' "${units[@]}" | xargs -P "$jobs" -I{} sh -c '
    log="$1/$(echo "$2" | tr / _).log"
    clang-tidy -p "$3" --quiet --warnings-as-errors="*" --header-filter="$4" "$2" >"$log" 2>&1 ||
        echo "$2" >>"$log.failed"' _ "$logs" {} "$build" "$header_filter"
# A finding runs from its "file:line:col: warning|error:" line up to the next one; paths are
# shown from the checkout, and clang-tidy's own chatter ("N warnings generated.") is dropped.
cat "$logs"/*.log | { grep -v -E '^[0-9]+ warnings?( and [0-9]+ errors?)? generated\.$' || true; } |
    awk -v root="$root/" -v count="$logs/count" '
        function flush() {
            if (block != "" && !(head in seen)) { seen[head] = 1; printf "%s", block; n++ }
        }
        /^[^ ]+:[0-9]+:[0-9]+: / {
            if (index($0, root) == 1)
                $0 = substr($0, length(root) + 1)
            path = substr($0, 1, index($0, ":") - 1)
            rest = substr($0, length(path) + 1)
            while (sub(/[^\/]+\/\.\.\//, "", path)) {}
            $0 = path rest
        }
        /^[^ ]+:[0-9]+:[0-9]+: (warning|error): / { flush(); head = $0; block = "" }
        { block = block $0 "\n" }
        END { flush(); print n + 0 > count }'
count="$(cat "$logs/count")"
if [ "$count" -gt 0 ]; then
    echo "clang-tidy: $count finding(s) in ${#units[@]} translation units."
    failed=1
elif compgen -G "$logs/*.failed" >/dev/null; then
    # Failed without a diagnostic of its own (a crash, a missing file): show all it said.
    for f in "$logs"/*.failed; do cat "${f%.failed}"; done
    echo "clang-tidy failed on: $(cat "$logs"/*.failed)"
    failed=1
else
    echo "clang-tidy: ${#units[@]} translation units, no finding."
fi
exit "$failed"
