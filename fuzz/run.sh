#!/usr/bin/env bash
# Runs every fuzz target: first over its regression inputs (each must pass),
# then for SECONDS of fuzzing from a seed corpus made from the sample discs
# plus those inputs, all targets at once. Fails on any crash or leak, and on
# a timeout or out of memory whose input fails again when replayed; prints
# each finding's report and leaves its input in OUT/artifacts. Prints each
# target's executions and coverage.
# Usage: fuzz/run.sh BUILD_DIR DISC_ROOT [SECONDS] [OUT]
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
build="$(cd "$1" && pwd)"
discs="$2"
seconds="${3:-60}"
out="${4:-$build/fuzz-run}"
# The targets as the build lists them.
targets="$(sed -n '/^set(KESTRIN_FUZZ_TARGETS/,/)/p' "$here/targets.cmake" | sed 's/set(KESTRIN_FUZZ_TARGETS//; s/)//' | xargs)"
# The targets write, and the converter syncs, files on every input: in
# memory that costs little next to a disk.
if [ -z "${TMPDIR:-}" ] && [ -d /dev/shm ] && [ -w /dev/shm ]; then export TMPDIR=/dev/shm; fi

# libdvdread asks for absurd sizes on some damaged IFOs and UDF file
# entries (gigabytes for a folder) and copes with the null it gets, as it
# gets one in a 32-bit process; a sanitizer that aborts there, or that
# grants them for libFuzzer to call out of memory, would only report that.
export ASAN_OPTIONS="detect_leaks=1:abort_on_error=1:verify_asan_link_order=0:allocator_may_return_null=1:max_allocation_size_mb=2560"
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
# The sanitizer's or libFuzzer's report of a finding, as the log holds it.
report() {
  grep -m1 -A40 -E '==[0-9]+==(ERROR|WARNING)|ERROR: libFuzzer|runtime error|Tracer caught' "$1" | sed 's/^/    /' || true
}

# A crash or a leak always counts. A timeout or running out of memory can
# also be the work of the rest of a loaded machine: such a finding counts
# when its input fails again on its own, and is reported either way.
counts() {
  local target=$1 artifact
  for artifact in "$out/artifacts/$target-"*; do
    [ -e "$artifact" ] || continue
    case "$(basename "$artifact")" in
      "$target-timeout-"* | "$target-oom-"*) ;;
      *) return 0 ;;
    esac
    for _ in 1 2 3; do
      if ! "$build/fuzz/$target" -runs=1 -timeout=20 -rss_limit_mb=2560 "$artifact" >>"$out/$target.replay.log" 2>&1; then
        return 0
      fi
    done
  done
  # With no input left, nothing clears the finding.
  ! compgen -G "$out/artifacts/$target-*" >/dev/null
}

i=0
for target in $targets; do
  if ! wait "${pids[$i]}"; then
    if counts "$target"; then
      echo "$target: FINDING (see $out/$target.log and $out/artifacts)"
      status=1
    else
      echo "$target: a timeout or out of memory that passes when replayed three times on its own, not counted (see $out/$target.log)"
    fi
    report "$out/$target.log"
  fi
  i=$((i + 1))
  runs=$(grep -o 'stat::number_of_executed_units: [0-9]*' "$out/$target.log" | grep -o '[0-9]*$' || echo 0)
  cov=$(grep -E '^#[0-9]+' "$out/$target.log" | tail -1 | grep -oE 'cov: [0-9]+ ft: [0-9]+' || true)
  echo "$target: $runs executions, $cov"
done
exit $status
