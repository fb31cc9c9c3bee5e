#!/usr/bin/env bash
# The page in Debian's Chromium, headless: run.sh KESTRIN_BINARY DISC_ROOT SCREENSHOT_DIR
# Skipped (77) only when Chromium is not installed; scripts/setup.sh
# installs it and playwright-core from this folder's lockfile.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
CHROMIUM=${CHROMIUM:-/usr/bin/chromium}
if [ ! -x "$CHROMIUM" ]; then
    echo "SKIPPED: $CHROMIUM is missing (apt-get install chromium, or scripts/setup.sh)"
    exit 77
fi
if [ ! -d "$here/node_modules/playwright-core" ]; then
    echo "playwright-core is not installed in $here: run scripts/setup.sh (npm ci there)" >&2
    exit 1
fi
mkdir -p "$3"
cd "$here"
KESTRIN_BINARY="$1" KESTRIN_DISC_ROOT="$2" SCREENSHOT_DIR="$3" CHROMIUM="$CHROMIUM" exec node --test tracklist.test.mjs page.test.mjs
