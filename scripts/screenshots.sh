#!/usr/bin/env bash
# Makes the README's pictures from the current build: the real windows against the real demo
# server, grabbed offscreen with the fonts and Qt's Japanese texts of a real start.
# Usage: scripts/screenshots.sh [BUILD_DIR (default build) [OUT_DIR (default docs)]]
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
out=${2:-docs}
if [ ! -f "$build/build.ninja" ]; then
    cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
fi
cmake --build "$build" --target quillon-screenshots quillon-demo-server
mkdir -p "$out"
QT_QPA_PLATFORM=offscreen "$build/tools/screenshots/quillon-screenshots" \
    "$build/tools/demo-server/quillon-demo-server" tools/demo-server/mailbox "$out"
