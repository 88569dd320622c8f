#!/usr/bin/env bash
# Builds every benchmark in an optimised build and runs them one after the
# other, then lists each ratio (measured against a baseline in the same run)
# with its goal. A benchmark program is bench/<name>_bench.cc; it reports a
# ratio as one line "ratio <label>: <value> (goal >= <goal>) ..." (see
# bench/ratio_report.h). Usage: bash bench/run.sh [build folder] [benchmark args...]
set -euo pipefail
cd "$(dirname "$0")/.."
build="${1:-build-bench}"
shift || true
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DLUMORA_BENCH=ON -DBUILD_TESTING=OFF \
  -DLUMORA_SERVICE_ORIGIN=https://app.pelko.test -DLUMORA_GLOBE_ORIGIN=https://orbin.pelko.test \
  -DLUMORA_SERVICE_DOMAIN=pelko.test >/dev/null
cmake --build "$build" -j"${BENCH_JOBS:-$(nproc)}" --target lumora_benchmarks
summary="$(mktemp)"
trap 'rm -f "$summary"' EXIT
status=0
for program in "$build"/bench/*_bench; do
  [ -x "$program" ] || continue
  echo "== $(basename "$program")"
  "$program" "$@" | tee -a "$summary" || status=1
done
# The whole programs under the end-to-end harness (needs root, as
# tests/e2e/run_in_netns.sh does), then the device lock. These print the
# shell's cost as a multiple of the baseline's: "ratio <label>: <value>
# (goal <= <goal>) ...".
programs=(--binary "$build/lumora-studio" --minimal "$build/bench/minimal_webview"
          --watcher "$build/bench/map_watch")
for script in startup memory window_memory roundtrip chunk installed; do
  echo "== $script"
  bash tests/e2e/run_in_netns.sh --timeout 900 python3 "bench/$script.py" "${programs[@]}" \
    | tee -a "$summary" || status=1
done
echo "== lock_contention"
"$build/bench/lock_contention" | tee -a "$summary" || status=1
echo
echo "== ratios"
grep '^ratio ' "$summary" || echo "no ratios printed"
exit "$status"
