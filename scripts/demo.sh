#!/usr/bin/env bash
# The main job on a sample disc the project makes itself: build, author a
# small DVD-Video folder, show what is on it, and rip title 1's first audio
# stream to FLAC.
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD_DIR="${BUILD_DIR:-build}"
scripts/build.sh
tests/discs/make_discs.sh "$BUILD_DIR/discs" pal169
DISC="$BUILD_DIR/discs/pal169"
"$BUILD_DIR/cli/kestrin" info "$DISC"
mkdir -p "$BUILD_DIR/rips"
"$BUILD_DIR/cli/kestrin" rip "$DISC" --title 1 --audio 1 -o "$BUILD_DIR/rips/title1.flac" --force
ls -l "$BUILD_DIR/rips"
