#!/usr/bin/env bash
# Runs the benchmarks. Each measures its reference (a plain read, ffmpeg) in
# the same run and prints ratios; none is part of the test suite. The rip
# bench authors a 3 GB disc into $BUILD_DIR/bench-disc the first time.
#   scripts/bench.sh            all, at their default sizes
#   scripts/bench.sh --quick    small sizes, a smoke run
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD_DIR="${BUILD_DIR:-build}"
scripts/build.sh
if [ "${1:-}" = "--quick" ]; then
  "$BUILD_DIR/bench/vob/vob_bench" --benchmark_min_time=0.05
  "$BUILD_DIR/bench/extract/extract_bench" --size-gib 0.25
  "$BUILD_DIR/bench/corvane/corvane_bench" --minutes 2 --reps 1
  bench/corvane/segmented_flac_bench.py --build "$BUILD_DIR" --minutes 2 --runs 1 --cores 1,4
  bench/rip/rip_bench.py --build "$BUILD_DIR" --runs 1 --only engine,ac3
else
  "$BUILD_DIR/bench/vob/vob_bench"
  "$BUILD_DIR/bench/extract/extract_bench"
  "$BUILD_DIR/bench/corvane/corvane_bench"
  bench/corvane/segmented_flac_bench.py --build "$BUILD_DIR"
  bench/rip/rip_bench.py --build "$BUILD_DIR"
fi
