#!/usr/bin/env bash
# The main job on a sample disc the project makes itself: build the command
# and the converter (nothing else), author a small DVD-Video folder, show
# what is on it, and rip title 1's first audio stream to FLAC. The build's
# output goes to a log file, named only when the build fails.
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD_DIR="${BUILD_DIR:-build}"
mkdir -p "$BUILD_DIR"
LOG="$BUILD_DIR/demo-build.log"
echo "Building kestrin..."
if ! { cmake -S . -B "$BUILD_DIR" -DCMAKE_BUILD_TYPE=RelWithDebInfo &&
       cmake --build "$BUILD_DIR" -j"$(nproc)" --target kestrin_cli corvane; } >"$LOG" 2>&1; then
    tail -n 20 "$LOG" >&2
    echo "demo.sh: the build failed; the whole log is in $LOG" >&2
    exit 1
fi
echo "Authoring the sample disc $BUILD_DIR/discs/pal169..."
if ! tests/discs/make_discs.sh "$BUILD_DIR/discs" pal169 >"$BUILD_DIR/demo-disc.log" 2>&1; then
    tail -n 20 "$BUILD_DIR/demo-disc.log" >&2
    echo "demo.sh: making the sample disc failed; the whole log is in $BUILD_DIR/demo-disc.log" >&2
    exit 1
fi
DISC="$BUILD_DIR/discs/pal169"
echo
echo "\$ kestrin info $DISC"
"$BUILD_DIR/cli/kestrin" info "$DISC"
mkdir -p "$BUILD_DIR/rips"
echo
echo "\$ kestrin rip $DISC --title 1 --audio 1 -o $BUILD_DIR/rips/title1.flac --force"
"$BUILD_DIR/cli/kestrin" rip "$DISC" --title 1 --audio 1 -o "$BUILD_DIR/rips/title1.flac" --force
