#!/usr/bin/env bash
# Builds hexconv twice and runs every test in both builds: Release with g++,
# and Debug with clang under AddressSanitizer and UndefinedBehaviorSanitizer,
# both with warnings as errors (the two compilers warn about different things);
# then fuzzes the encoders for a minute.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh
jobs=$(nproc 2>/dev/null || echo 2)

run() {
  local dir=$1 cxx=$2
  shift 2
  echo "== $dir ($cxx)"
  CXX=$cxx cmake -S . -B "$dir" "$@" >/dev/null
  cmake --build "$dir" -j "$jobs"
  ctest --test-dir "$dir" -j "$jobs" --output-on-failure --no-tests=error
}

run build/release g++ -DCMAKE_BUILD_TYPE=Release -DHEXCONV_WERROR=ON -DHEXCONV_BUILD_TESTS=ON
run build/sanitize clang++ -DCMAKE_BUILD_TYPE=Debug -DHEXCONV_WERROR=ON -DHEXCONV_SANITIZE=ON -DHEXCONV_BUILD_TESTS=ON

# A minute of fuzzing: every encoder against the scalar one on generated
# inputs. The corpus is kept in the build folder, so later runs go further.
echo "== build/fuzz (clang++, libFuzzer, 60 s)"
CXX=clang++ cmake -S . -B build/fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo -DHEXCONV_WERROR=ON \
  -DHEXCONV_BUILD_TESTS=OFF -DHEXCONV_BUILD_FUZZER=ON >/dev/null
cmake --build build/fuzz -j "$jobs" --target encode_fuzzer
mkdir -p build/fuzz/corpus
build/fuzz/encode_fuzzer -max_total_time=60 -max_len=4096 -artifact_prefix=build/fuzz/ \
  build/fuzz/corpus
