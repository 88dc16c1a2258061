#!/usr/bin/env bash
# Builds the fuzz tree and runs every fuzz target over its committed corpus,
# then fuzzes each for a bounded time: scripts/fuzz.sh [seconds per target].
#   build-fuzz/            the tree: clang 16, libraries with ASan + UBSan and
#                          the fuzzer's coverage, only the fuzz targets built
#   build-fuzz/fuzz-run/   per target: its log and the inputs it found
# Targets run side by side, one per core (QUORL_FUZZ_JOBS overrides). Any finding
# (crash, leak, timeout, out of memory, a failed check) fails the run with
# the target's log; the end prints each target's runs and coverage.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
seconds=${1:-30}
build=build-fuzz
run_dir=$root/$build/fuzz-run

python3 "$root/fuzz/make_seeds.py" --check
CC=clang-16 CXX=clang++-16 QUORL_BUILD_TARGETS=quorl_fuzz_all \
  "$root/scripts/build.sh" "$build" Debug -DQUORL_FUZZ=ON -DQUORL_BENCH=OFF

symbolizer=$(command -v llvm-symbolizer-16 || command -v llvm-symbolizer || true)
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1${symbolizer:+:external_symbolizer_path=$symbolizer}
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
rm -rf "$run_dir"
mkdir -p "$run_dir"

# One target: the corpus, then `seconds` of fuzzing from it (found inputs go
# to a scratch folder, never into the committed corpus).
run_target() {
  local name=$1 corpora=$2; shift 2
  local out=$run_dir/$name
  mkdir -p "$out/found"
  local dirs=()
  for c in ${corpora//,/ }; do dirs+=("$root/fuzz/corpus/$c"); done
  if "$root/$build/fuzz/$name" -max_total_time="$seconds" -timeout=25 -rss_limit_mb=2048 \
       -close_fd_mask=3 -print_final_stats=1 -artifact_prefix="$out/" "$@" "$out/found" "${dirs[@]}" \
       >"$out/log" 2>&1; then
    echo ok >"$out/status"
  else
    echo failed >"$out/status"
  fi
}

parallel=${QUORL_FUZZ_JOBS:-$(nproc)}
manifest=$root/$build/fuzz/fuzz_targets.txt
echo "== fuzzing $(wc -l <"$manifest") targets, ${seconds} s each, $parallel at a time =="
while read -r name corpora options; do
  [ -n "$name" ] || continue
  while [ "$(jobs -rp | wc -l)" -ge "$parallel" ]; do wait -n || true; done
  # shellcheck disable=SC2086
  run_target "$name" "$corpora" $options &
done <"$manifest"
wait

failed=0
printf '%-28s %12s %8s %8s %8s  %s\n' target runs cov ft corpus result
while read -r name _; do
  [ -n "$name" ] || continue
  log=$run_dir/$name/log
  status=$(cat "$run_dir/$name/status" 2>/dev/null || echo failed)
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)
  line=$(grep -E '^#[0-9]+[[:space:]]+(DONE|pulse|NEW|REDUCE|INITED)' "$log" | tail -1 || true)
  cov=$(sed -n 's/.* cov: \([0-9]*\).*/\1/p' <<<"$line")
  ft=$(sed -n 's/.* ft: \([0-9]*\).*/\1/p' <<<"$line")
  corpus=$(sed -n 's/.* corp: \([0-9]*\/[0-9]*[bKM]*\).*/\1/p' <<<"$line")
  printf '%-28s %12s %8s %8s %8s  %s\n' "$name" "${runs:--}" "${cov:--}" "${ft:--}" "${corpus:--}" "$status"
  if [ "$status" != ok ]; then failed=1; fi
done <"$manifest"

if [ "$failed" = 1 ]; then
  for status in "$run_dir"/*/status; do
    if [ "$(cat "$status")" != ok ]; then
      dir=$(dirname "$status")
      echo "== finding in $(basename "$dir") (inputs kept in $dir) =="
      tail -n 60 "$dir/log"
    fi
  done
  exit 1
fi
