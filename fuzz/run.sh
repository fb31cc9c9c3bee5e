#!/usr/bin/env bash
# Runs every fuzz target: first over its regression inputs (each must pass),
# then for SECONDS of fuzzing from a seed corpus made from the sample discs
# plus those inputs, all targets at once. Fails on any finding; a finding's
# input is left in OUT/artifacts. Prints each target's executions and
# coverage.
# Usage: fuzz/run.sh BUILD_DIR DISC_ROOT [SECONDS] [OUT]
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
build="$(cd "$1" && pwd)"
discs="$2"
seconds="${3:-60}"
out="${4:-$build/fuzz-run}"
targets="pump_fuzz scan_fuzz walk_fuzz wav_fuzz probe_fuzz"

# libdvdread asks for absurd sizes on some damaged IFOs and copes with the
# null it gets; a sanitizer that aborts there would only report that.
export ASAN_OPTIONS="detect_leaks=1:abort_on_error=1:verify_asan_link_order=0:allocator_may_return_null=1"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
export LSAN_OPTIONS="suppressions=$here/../tests/lsan.supp:print_suppressions=0"

rm -rf "$out"
mkdir -p "$out/seeds" "$out/artifacts"
python3 "$here/make_seeds.py" "$discs" "$out/seeds"

status=0
for target in $targets; do
  regressions="$here/regressions/$target"
  mkdir -p "$out/corpus/$target" "$out/seeds/$target"
  if compgen -G "$regressions/*" >/dev/null; then
    if ! "$build/fuzz/$target" -runs=1 "$regressions"/* >"$out/$target.replay.log" 2>&1; then
      echo "$target: a regression input fails again (see $out/$target.replay.log)"
      status=1
    fi
  fi
done

pids=()
for target in $targets; do
  corpora=("$out/corpus/$target" "$out/seeds/$target")
  if [ -d "$here/regressions/$target" ]; then corpora+=("$here/regressions/$target"); fi
  (cd "$out" && exec "$build/fuzz/$target" -max_total_time="$seconds" -timeout=20 -rss_limit_mb=2560 \
     -max_len=65536 -print_final_stats=1 -artifact_prefix="$out/artifacts/$target-" \
     "${corpora[@]}") >"$out/$target.log" 2>&1 &
  pids+=($!)
done
i=0
for target in $targets; do
  if ! wait "${pids[$i]}"; then
    echo "$target: FINDING (see $out/$target.log and $out/artifacts)"
    status=1
  fi
  i=$((i + 1))
  runs=$(grep -o 'stat::number_of_executed_units: [0-9]*' "$out/$target.log" | grep -o '[0-9]*$' || echo 0)
  cov=$(grep -E '^#[0-9]+' "$out/$target.log" | tail -1 | grep -oE 'cov: [0-9]+ ft: [0-9]+' || true)
  echo "$target: $runs executions, $cov"
done
exit $status
