#!/usr/bin/env bash
# Installs what is missing, builds if needed, and starts Quillon.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/packages.sh
quillon_install_packages

cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build

export QUILLON_DIR="${QUILLON_DIR:-$PWD/data}"
mkdir -p "$QUILLON_DIR"
exec build/src/app/quillon "$@"
