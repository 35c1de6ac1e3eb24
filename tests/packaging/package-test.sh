#!/usr/bin/env bash
# CPack's Debian package of the build tree, taken apart with dpkg-deb: the same files as
# cmake --install, stripped programs and module, Depends with the libraries (the module's
# GMime too), Qt's Japanese texts and the fonts, no maintainer scripts; and lintian's verdict,
# which must be clean down to its pedantic tags (the overrides in packaging/ say why the two
# that stay, stay).
# Usage: package-test.sh BUILD_DIR EXPECTED_FILES MODULE [CPACK]
set -euo pipefail
build=$1
expected=$2
module=$3 # the message window, as installed under the root
cpack=${4:-cpack}
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
failed=0
fail() {
    echo "FAIL: $*"
    failed=1
}
for tool in dpkg-deb dpkg-shlibdeps readelf lintian; do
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
for program in usr/bin/quillon usr/bin/quillon-demo-server "$module"; do
    if readelf -S "$out/tree/$program" | grep -q '\.debug_info'; then
        fail "$program is not stripped"
    fi
done

# A private module needs no ldconfig, and nothing else asks for a script.
if scripts=$(dpkg-deb --ctrl-tarfile "$deb" | tar -t | grep -E '(pre|post)(inst|rm)$'); then
    fail "the package has maintainer scripts: $scripts"
fi

# Root gets a line of advice that is no finding.
if ! report=$(lintian --display-info --display-level +pedantic --fail-on error,warning,info,pedantic \
    "$deb" 2>&1) || grep -v '^running with root privileges is not recommended!$' <<<"$report" | grep -q .; then
    fail "lintian: $report"
fi

[ "$failed" -eq 0 ] && echo "$(basename "$deb"): files, Depends, stripped programs and lintian as expected"
exit "$failed"
