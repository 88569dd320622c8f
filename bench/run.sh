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
cmake --build "$build" -j8 --target lumora_benchmarks
summary="$(mktemp)"
trap 'rm -f "$summary"' EXIT
status=0
for program in "$build"/bench/*_bench; do
  [ -x "$program" ] || continue
  echo "== $(basename "$program")"
  "$program" "$@" | tee -a "$summary" || status=1
done
echo
echo "== ratios"
grep '^ratio ' "$summary" || echo "no ratios printed"
exit "$status"
