#!/usr/bin/env bash
# Installs what Kestrin needs to build, test and make its sample discs
# (Debian 12).
set -euo pipefail
SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends \
  build-essential cmake pkg-config git \
  libdvdread-dev \
  libavformat-dev libavcodec-dev libavutil-dev libswresample-dev \
  libgtest-dev libgmock-dev libbenchmark-dev \
  nlohmann-json3-dev libcli11-dev \
  ffmpeg dvdauthor lsdvd genisoimage flac python3 mjpegtools \
  clang-14 libclang-rt-14-dev >/dev/null

# The page server of kestrin gui is built from the full single header of
# Debian's cpp-httplib source package (the -dev package's header only
# declares, and its library is amd64 only), unpacked into build-deps/ for
# both the Linux and the Windows build.
# shellcheck source=scripts/debian_sources.sh
. "$(dirname "$0")/debian_sources.sh"
fetch_debian_source "$(dirname "$0")/../build-deps" cpp-httplib

# The page's browser test: Debian's Chromium, driven headless by
# playwright-core from the tests' lockfile (no browser download).
$SUDO apt-get install -y -qq --no-install-recommends chromium xdg-utils >/dev/null
command -v npm >/dev/null || $SUDO apt-get install -y -qq --no-install-recommends nodejs npm >/dev/null
(cd "$(dirname "$0")/../tests/gui/browser" && PLAYWRIGHT_SKIP_BROWSER_DOWNLOAD=1 npm ci --no-audit --no-fund --silent)
