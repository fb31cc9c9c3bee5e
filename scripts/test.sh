#!/usr/bin/env bash
# Builds Kestrin and runs the whole test suite (the sample discs are made
# first, once, and cached in the build tree).
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD_DIR="${BUILD_DIR:-build}"
scripts/build.sh "$@"
ctest --test-dir "$BUILD_DIR" --output-on-failure -j"$(nproc)"
