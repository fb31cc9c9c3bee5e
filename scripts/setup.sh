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
