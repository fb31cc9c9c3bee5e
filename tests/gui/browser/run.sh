#!/usr/bin/env bash
# The page in Debian's Chromium, headless:
#
#   run.sh [--windows-drive LETTER] DISC_ROOT SCREENSHOT_DIR COMMAND...
#
# COMMAND... starts kestrin (the Linux build, or the Windows one under
# Wine), which is given "gui --no-browser ..."; with --windows-drive it names
# this machine's paths as that drive's (Z under Wine).
# Skipped (77) only when Chromium is not installed; scripts/setup.sh
# installs it and playwright-core from this folder's lockfile.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
windows_drive=""
if [ "${1:-}" = --windows-drive ]; then
    windows_drive=$2
    shift 2
fi
CHROMIUM=${CHROMIUM:-/usr/bin/chromium}
if [ ! -x "$CHROMIUM" ]; then
    echo "SKIPPED: $CHROMIUM is missing (apt-get install chromium, or scripts/setup.sh)"
    exit 77
fi
if [ ! -d "$here/node_modules/playwright-core" ]; then
    echo "playwright-core is not installed in $here: run scripts/setup.sh (npm ci there)" >&2
    exit 1
fi
disc_root=$1 shots=$2
shift 2
mkdir -p "$shots"
command=$(node -e 'console.log(JSON.stringify(process.argv.slice(1)))' -- "$@")
cd "$here"
KESTRIN_COMMAND="$command" KESTRIN_DISC_ROOT="$disc_root" KESTRIN_WINDOWS_DRIVE="$windows_drive" \
    SCREENSHOT_DIR="$shots" CHROMIUM="$CHROMIUM" exec node --test tracklist.test.mjs page.test.mjs
