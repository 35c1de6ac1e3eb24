#!/usr/bin/env bash
# cmake --install into a temporary root: exactly the expected files, and each checked by the
# tool a desktop or a distribution uses on it.
# Usage: install-test.sh BUILD_DIR EXPECTED_FILES MODULE [CMAKE]
set -euo pipefail
build=$1
expected=$2
module=$3 # the message window, as installed under the root
cmake=${4:-cmake}
root=$(mktemp -d)
trap 'rm -rf "$root"' EXIT
failed=0
fail() {
    echo "FAIL: $*"
    failed=1
}
for tool in desktop-file-validate appstreamcli man ldd readelf; do
    command -v "$tool" >/dev/null || { echo "FAIL: $tool is missing (scripts/packages.sh)"; exit 1; }
done

if ! log=$(DESTDIR="$root" "$cmake" --install "$build" --prefix /usr 2>&1); then
    echo "$log"
    exit 1
fi
usr="$root/usr"

if ! diff -u "$expected" <(cd "$root" && find . -type f -o -type l | sed 's|^\./||' | LC_ALL=C sort); then
    fail "the installed files differ from $expected (- expected, + installed)"
fi

# Not even a hint: one main category, so that menus show the program once.
desktop="$usr/share/applications/quillon.desktop"
if ! report=$(desktop-file-validate "$desktop" 2>&1) || [ -n "$report" ]; then
    fail "desktop-file-validate: $report"
fi
# What the entry starts and shows is installed.
exec_name=$(sed -n 's/^Exec=\([^ ]*\).*/\1/p' "$desktop")
icon_name=$(sed -n 's/^Icon=//p' "$desktop")
[ -x "$usr/bin/$exec_name" ] || fail "Exec=$exec_name is not in usr/bin"
[ -f "$usr/share/icons/hicolor/256x256/apps/$icon_name.png" ] || fail "Icon=$icon_name has no icon"

if ! report=$(appstreamcli validate-tree --no-net "$usr" 2>&1); then
    fail "appstreamcli validate-tree: $report"
fi
for metainfo in "$usr"/share/metainfo/*.xml; do
    grep -q '<launchable type="desktop-id">quillon.desktop</launchable>' "$metainfo" ||
        fail "$metainfo does not launch quillon.desktop"
done

for page in "$usr"/share/man/man1/*.1.gz; do
    if ! report=$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -E UTF-8 -l "$page" 2>&1 >/dev/null) ||
        [ -n "$report" ]; then
        fail "man $(basename "$page"): $report"
    fi
done

# Each icon is as large as the folder it is in says.
for icon in "$usr"/share/icons/hicolor/*/apps/quillon.png; do
    size=$(basename "$(dirname "$(dirname "$icon")")")
    read -r w0 w1 w2 w3 h0 h1 h2 h3 < <(od -An -tu1 -j16 -N8 "$icon")
    actual="$(((w0 << 24) | (w1 << 16) | (w2 << 8) | w3))x$(((h0 << 24) | (h1 << 16) | (h2 << 8) | h3))"
    [ "$actual" = "$size" ] || fail "$icon is $actual"
done

# The installed programs run without the build tree.
"$usr/bin/quillon-demo-server" --help | grep -q -- '--listen' ||
    fail "the installed quillon-demo-server --help does not list its options"
# The message window's module, which quillon loads when a message is opened: its libraries
# are found, and it offers the entry point the program looks up.
module="$root/$module"
if missing=$(ldd "$module" 2>&1 | grep 'not found'); then
    fail "the installed module's libraries are missing: $missing"
fi
readelf --dyn-syms -W "$module" | grep -qE ' FUNC +GLOBAL +DEFAULT +[0-9]+ quillonMessageWindows$' ||
    fail "the installed module does not export quillonMessageWindows"

[ "$failed" -eq 0 ] && echo "installed tree: $(wc -l <"$expected") files, all checks passed"
exit "$failed"
