#!/usr/bin/env bash
# CPack's Debian package of the build tree, taken apart with dpkg-deb: the same files as
# cmake --install, stripped programs and module, and Depends with the libraries (the module's
# GMime too), Qt's Japanese texts and the fonts.
# Usage: package-test.sh BUILD_DIR EXPECTED_FILES [CPACK]
set -euo pipefail
build=$1
expected=$2
cpack=${3:-cpack}
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
failed=0
fail() {
    echo "FAIL: $*"
    failed=1
}
for tool in dpkg-deb dpkg-shlibdeps readelf; do
    command -v "$tool" >/dev/null || { echo "FAIL: $tool is missing (scripts/packages.sh)"; exit 1; }
done

# cpack installs the tree as it is built; nothing is compiled again.
if ! "$cpack" --config "$build/CPackConfig.cmake" -G DEB -B "$out" >"$out/cpack.log" 2>&1; then
    cat "$out/cpack.log"
    exit 1
fi
debs=("$out"/quillon_*_*.deb)
if [ ${#debs[@]} -ne 1 ] || [ ! -f "${debs[0]}" ]; then
    ls "$out"
    echo "FAIL: not one quillon_VERSION_ARCH.deb"
    exit 1
fi
deb=${debs[0]}

if ! diff -u "$expected" <(dpkg-deb --contents "$deb" | awk '$1 !~ /^d/ { sub(/^\.\//, "", $6); print $6 }' | LC_ALL=C sort); then
    fail "the package's files differ from $expected (- expected, + packaged)"
fi

# From dpkg-shlibdeps (the libraries the programs link) and from the package's own list: the
# platform plugins, Qt's Japanese texts, the fonts of the window and of the Control Pictures.
depends=$(dpkg-deb --field "$deb" Depends)
for needed in libc6 libqt6core6 libqt6network6 libqt6widgets6 libsodium23 libgmime-3.0-0 \
    qt6-qpa-plugins qt6-translations-l10n fonts-ipafont-gothic fonts-ipafont-mincho \
    fonts-freefont-ttf; do
    grep -qE "(^|, )$needed( |,|$)" <<<"$depends" || fail "Depends lacks $needed: $depends"
done

dpkg-deb --extract "$deb" "$out/tree"
for program in bin/quillon bin/quillon-demo-server lib/quillon/quillon-message-window.so; do
    if readelf -S "$out/tree/usr/$program" | grep -q '\.debug_info'; then
        fail "usr/$program is not stripped"
    fi
done

[ "$failed" -eq 0 ] && echo "$(basename "$deb"): files, Depends and stripped programs as expected"
exit "$failed"
