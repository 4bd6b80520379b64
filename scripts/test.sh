#!/usr/bin/env bash
# Builds hexconv twice and runs every test in both builds: Release with g++,
# and Debug with clang under AddressSanitizer and UndefinedBehaviorSanitizer,
# both with warnings as errors (the two compilers warn about different things).
# Then cross-builds hexconv.exe for 32-bit and 64-bit Windows and runs every
# test on the 64-bit one under Wine (this machine cannot run 32-bit code), and
# fuzzes the encoders for a minute.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh googletest g++-mingw-w64-i686-posix g++-mingw-w64-x86-64-posix wine64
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

# Windows. The encoder tests are cross-built too and run under Wine through
# CMAKE_CROSSCOMPILING_EMULATOR; the command-line tests are the Linux ones
# above, driving hexconv.exe through Wine. One Wine server for the whole run
# brings each start from seconds down to a fraction of one.
wine=/usr/lib/wine/wine64
for arch in i686 x86_64; do
  echo "== build/win-$arch (MinGW-w64)"
  cmake -S . -B "build/win-$arch" --toolchain "cmake/mingw-$arch.cmake" -DCMAKE_BUILD_TYPE=Release \
    -DHEXCONV_WERROR=ON -DHEXCONV_BUILD_TESTS=ON -DCMAKE_CROSSCOMPILING_EMULATOR="$wine" >/dev/null
  cmake --build "build/win-$arch" -j "$jobs"
done
export WINEPREFIX=$PWD/build/win-x86_64/wine-prefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
export LC_ALL=C.UTF-8  # Wine reads the names on its command line in the locale's encoding
mkdir -p "$WINEPREFIX"
/usr/lib/wine/wineserver -p >/dev/null 2>&1
trap '/usr/lib/wine/wineserver -k >/dev/null 2>&1 || true' EXIT
"$wine" wineboot --init >/dev/null 2>&1  # makes the prefix: a few seconds, once
echo "== build/win-x86_64 under Wine"
ctest --test-dir build/win-x86_64 --output-on-failure --no-tests=error
HEXCONV_BIN=$PWD/build/win-x86_64/hexconv.exe HEXCONV_RUNNER=$wine build/release/hexconv_cli_test
/usr/lib/wine/wineserver -k >/dev/null 2>&1 || true
trap - EXIT

# A minute of fuzzing: every encoder against the scalar one on generated
# inputs. The corpus is kept in the build folder, so later runs go further.
echo "== build/fuzz (clang++, libFuzzer, 60 s)"
CXX=clang++ cmake -S . -B build/fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo -DHEXCONV_WERROR=ON \
  -DHEXCONV_BUILD_TESTS=OFF -DHEXCONV_BUILD_FUZZER=ON >/dev/null
cmake --build build/fuzz -j "$jobs" --target encode_fuzzer
mkdir -p build/fuzz/corpus
build/fuzz/encode_fuzzer -max_total_time=60 -max_len=4096 -artifact_prefix=build/fuzz/ \
  build/fuzz/corpus
