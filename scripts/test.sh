#!/usr/bin/env bash
# Builds hexconv twice and runs every test in both builds: Release with
# warnings as errors, and Debug under AddressSanitizer and
# UndefinedBehaviorSanitizer.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh
jobs=$(nproc 2>/dev/null || echo 2)

run() {
  local dir=$1
  shift
  echo "== $dir"
  cmake -S . -B "$dir" "$@" >/dev/null
  cmake --build "$dir" -j "$jobs"
  ctest --test-dir "$dir" -j "$jobs" --output-on-failure --no-tests=error
}

run build/release -DCMAKE_BUILD_TYPE=Release -DHEXCONV_WERROR=ON
run build/sanitize -DCMAKE_BUILD_TYPE=Debug -DHEXCONV_WERROR=ON -DHEXCONV_SANITIZE=ON
