#!/usr/bin/env bash
# Builds hexconv twice and runs every test in both builds: Release with g++,
# and Debug with clang under AddressSanitizer and UndefinedBehaviorSanitizer,
# both with warnings as errors (the two compilers warn about different things).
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
