#!/usr/bin/env bash
# Runs each libFuzzer target for a set time, starting from its seed corpus,
# and fails when any of them reports a finding (crash, leak, undefined
# behaviour, time-out, memory limit).
#   tests/fuzz/run.sh [TARGET...]
# FUZZ_SECONDS  time per target (default 60)
# FUZZ_BUILD    the build folder of tests/fuzz/build.sh (default build-fuzz)
# FUZZ_OUT      where the working corpora and findings go (default a new folder under /tmp)
set -uo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
root="$(cd "$here/../.." && pwd)"
build="${FUZZ_BUILD:-$root/build-fuzz}"
seconds="${FUZZ_SECONDS:-60}"
out="${FUZZ_OUT:-$(mktemp -d /tmp/lumora-fuzz-XXXXXX)}"

targets=("$@")
if [ "${#targets[@]}" -eq 0 ]; then
  for dir in "$here"/corpus/*/; do targets+=("$(basename "$dir")"); done
fi

failed=()
for target in "${targets[@]}"; do
  binary="$build/tests/fuzz/fuzz_$target"
  if [ ! -x "$binary" ]; then
    echo "fuzz: $binary is missing; run tests/fuzz/build.sh first" >&2
    exit 2
  fi
  # The seeds stay as they are; what the run finds grows in a copy.
  work="$out/$target"
  mkdir -p "$work/corpus" "$work/findings"
  cp "$here/corpus/$target"/* "$work/corpus/"
  echo "fuzz: $target for ${seconds} s"
  if "$binary" "$work/corpus" \
      -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -max_len=8192 \
      -print_final_stats=1 -artifact_prefix="$work/findings/" \
      >"$work/log.txt" 2>&1; then
    echo "fuzz: $target clean ($(grep -m1 -o 'stat::number_of_executed_units: *[0-9]*' "$work/log.txt" | grep -o '[0-9]*$') runs)"
  else
    echo "fuzz: $target FOUND A FAULT; log $work/log.txt, input in $work/findings/" >&2
    tail -n 40 "$work/log.txt" >&2
    failed+=("$target")
  fi
done

if [ "${#failed[@]}" -gt 0 ]; then
  echo "fuzz: findings in ${failed[*]} (files under $out)" >&2
  exit 1
fi
echo "fuzz: ${#targets[@]} targets, no findings (files under $out)"
[ -n "${FUZZ_OUT:-}" ] || rm -rf "$out"
