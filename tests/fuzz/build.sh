#!/usr/bin/env bash
# Builds the libFuzzer targets with clang, AddressSanitizer and
# UndefinedBehaviorSanitizer in a build folder of their own.
#   tests/fuzz/build.sh [BUILD_DIR]        (default: build-fuzz at the project root)
# CC and CXX choose the compiler; by default the first clang that has
# std::expected with this system's C++ library (Debian bookworm: clang-19,
# packages clang-19 and libclang-rt-19-dev).
set -euo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
build="${1:-$root/build-fuzz}"

# The fuzzers' compiler is not needed by the tests, so it is installed here.
for package in clang-19 libclang-rt-19-dev; do
  if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed"; then
    sudo_cmd=""
    [ "$(id -u)" -eq 0 ] || sudo_cmd="sudo"
    $sudo_cmd apt-get update -qq
    DEBIAN_FRONTEND=noninteractive $sudo_cmd apt-get install -y -qq --no-install-recommends clang-19 libclang-rt-19-dev
    break
  fi
done

has_expected() {
  printf '#include <cstddef>\n#include <cstdint>\n#include <expected>\nstd::expected<int, int> e;\nextern "C" int LLVMFuzzerTestOneInput(const std::uint8_t*, std::size_t) { return 0; }\n' |
    "$1" -std=c++2b -fsanitize=fuzzer,address,undefined -x c++ - -o /dev/null 2>/dev/null
}

if [ -z "${CXX:-}" ]; then
  for candidate in clang++ clang++-21 clang++-20 clang++-19 clang++-18 clang++-17; do
    if command -v "$candidate" >/dev/null && has_expected "$candidate"; then
      CXX="$candidate"
      break
    fi
  done
fi
if [ -z "${CXX:-}" ] || ! has_expected "$CXX"; then
  echo "fuzz build: no clang with libFuzzer and std::expected found;" \
       "install clang-19 and libclang-rt-19-dev (or set CXX)" >&2
  exit 2
fi
CC="${CC:-${CXX/clang++/clang}}"

# Every object of the build carries the sanitizers and the fuzzer's coverage,
# so the host library that the argument reader needs is instrumented too.
flags="-fsanitize=address,undefined -fno-sanitize-recover=all -fsanitize=fuzzer-no-link -fno-omit-frame-pointer"
cmake -S "$root" -B "$build" \
  -DCMAKE_C_COMPILER="$CC" -DCMAKE_CXX_COMPILER="$CXX" \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_FLAGS="$flags" -DCMAKE_CXX_FLAGS="$flags" \
  -DCMAKE_EXE_LINKER_FLAGS="-fsanitize=address,undefined" \
  -DBUILD_TESTING=ON -DLUMORA_FUZZ=ON \
  -DLUMORA_SERVICE_ORIGIN=https://app.pelko.test \
  -DLUMORA_GLOBE_ORIGIN=https://orbin.pelko.test \
  -DLUMORA_SERVICE_DOMAIN=pelko.test >/dev/null
cmake --build "$build" -j "${FUZZ_BUILD_JOBS:-8}" --target lumora_fuzz
echo "fuzz targets in $build/tests/fuzz"
