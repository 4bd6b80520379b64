#!/usr/bin/env bash
# Builds hexconv for every target it ships for and runs every test, in stages:
#
#   release    Release build with g++, warnings as errors: encoder, command-line
#              and manual tests
#   sanitize   Debug build with clang under AddressSanitizer and
#              UndefinedBehaviorSanitizer, the same tests
#   tsan       RelWithDebInfo build with clang under ThreadSanitizer: every
#              command-line test, the programs' writer thread among them
#   package    cmake --install and the Debian package, from the release build
#   windows    32-bit and 64-bit Windows builds and their zips; every test on
#              the 64-bit one under Wine
#   linux      static builds for 64-bit ARM, IBM Z (big-endian) and 32-bit x86,
#              every test under qemu's user-mode emulators, and the 32-bit x86
#              one natively where the kernel runs it; the x86-64 programs'
#              command-line tests under qemu-x86_64 as three older CPUs, so
#              that each x86 kernel runs through both programs
#   win32      the 32-bit Windows build under 32-bit Wine: natively where the
#              kernel runs 32-bit x86 programs, else on qemu-i386; skipped,
#              with the reason, where neither can be. After linux, it runs
#              beside it
#   dynamic    a build with a compiler that cannot link statically, as on
#              systems without static C and C++ libraries, and its tests
#   fuzz       38 s of fuzzing the encoders and, at the same time, the decoders
#
#   bash scripts/test.sh [STAGE ...]     every stage when none is named
#
# It installs from Debian's packages what the chosen stages need, in the
# background while the first stages build and run, each stage waiting only
# for its own (the log is build/install-deps.log). Each test has a time limit, so that
# a hang fails with the test's name. Where one cli_test process would keep one
# core busy (tsan, and every run of the programs under Wine or qemu), its tests
# run as 8 gtest shards, two at a time, each logged beside the build.
set -euo pipefail
cd "$(dirname "$0")/.."

all_stages=(release sanitize tsan package windows linux win32 dynamic fuzz)
stages=("${@:-${all_stages[@]}}")
for stage in "${stages[@]}"; do
  [[ " ${all_stages[*]} " == *" $stage "* ]] || { echo "unknown stage: $stage"; exit 2; }
done

declare -A packages=(
  [release]="mandoc strace"
  [sanitize]="clang libclang-rt-dev mandoc strace"
  [tsan]="clang libclang-rt-dev strace"
  [package]="mandoc strace dpkg-dev file lintian"
  [windows]="g++-mingw-w64-i686-posix g++-mingw-w64-x86-64-posix wine64 wine64-preloader unzip file
             mandoc strace"
  [linux]="qemu-user g++-aarch64-linux-gnu g++-s390x-linux-gnu g++-i686-linux-gnu mandoc strace"
  [win32]="g++-mingw-w64-i686-posix wine32:i386 wine32-preloader:i386 qemu-user mandoc strace"
  [dynamic]="mandoc strace file"
  [fuzz]="clang libclang-rt-dev"
)
# First, in the foreground, every installed package that installing the
# chosen stages' packages would upgrade (the C library, where wine32:i386
# needs a newer one): no build may link a library that changes under it.
# Then the compilers and build tools every stage needs (a new machine has
# them); each stage's own packages, all new to the machine, in the background
# meanwhile, one stage's after another in their order (dpkg takes one at a
# time). Each stage waits, where its own packages are not all in yet, until
# they are (release builds first: only its tests need them); a failed install
# fails the run with its log.
mkdir -p build
deps_log=build/install-deps.log deps_status=build/install-deps.status
export HEXCONV_APT_UPDATED=$PWD/build/install-deps.updated
rm -f "$deps_log" "$deps_status" "$HEXCONV_APT_UPDATED"
all_packages=()
for stage in "${stages[@]}"; do
  read -r -a list <<<"${packages[$stage]:-}"
  all_packages+=("${list[@]}")
done
bash scripts/install-deps.sh --upgrade-first "${all_packages[@]}"
bash scripts/install-deps.sh
(
  status=0
  for stage in "${stages[@]}"; do
    read -r -a list <<<"${packages[$stage]:-}"
    bash scripts/install-deps.sh --no-upgrade "${list[@]}" || { status=$?; break; }
  done
  echo $status >"$deps_status"
) >"$deps_log" 2>&1 </dev/null &
deps_pid=$!

# Each named package that is not installed.
missing_packages() {
  local pkg
  for pkg in "$@"; do
    dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q 'install ok installed' || echo -n "$pkg "
  done
}

# STAGE: returns once its packages are installed; fails the run with the log
# of the background install where that ended without them.
packages_of() {
  local list missing said=
  read -r -a list <<<"${packages[$1]:-}"
  local ended
  # Whether the install had ended is read before the packages are: one that
  # ends between the two is looked at again.
  while ended=$([ -e "$deps_status" ] && echo 1); missing=$(missing_packages "${list[@]}"); [ -n "$missing" ]; do
    if [ -n "$ended" ]; then
      echo "$1 lacks packages: $missing(the install ended with status $(cat "$deps_status")):"
      cat "$deps_log"
      exit 1
    fi
    # An installer gone without its status (killed, its shell lost) has ended too.
    if ! kill -0 "$deps_pid" 2>/dev/null && [ ! -e "$deps_status" ]; then
      echo "$1 lacks packages: $missing(the install ended without a status):"
      cat "$deps_log"
      exit 1
    fi
    [ -n "$said" ] || echo "waiting for the background install of: $missing"
    said=1
    sleep 1
  done
}

# At the end: the background install too must have succeeded.
install_done() {
  wait "$deps_pid" || true
  [ "$(cat "$deps_status" 2>/dev/null)" = 0 ] && return
  echo "the background install failed:"
  cat "$deps_log"
  exit 1
}
jobs=$(nproc 2>/dev/null || echo 2)
export CTEST_PARALLEL_LEVEL=$jobs

# Configures and builds a preset (each builds in build/<preset>).
build() {
  cmake --preset "$1" >/dev/null
  cmake --build --preset "$1" -j "$jobs"
}

# Every test run leaves its results in the stage's folder, $HEXCONV_RESULTS,
# which scripts/check-results.py reads when the stage ends: for a gtest
# program, NAME.expected (the tests its filter selects) and one gtest report
# per process, NAME.*.xml; for ctest, NAME.junit.xml. The run fails where a
# test failed, or did not run exactly once, or a filter selects none.

# The name of a run's results, from its log's path: build/x/cli_test.log is x-cli_test.
results_name() {
  local name=${1#build/}
  name=${name%.log}
  name=${name//\//-}
  echo "${name//./_}"
}

# NAME COMMAND ...: the tests that a gtest command selects, as its reports
# name them, in $HEXCONV_RESULTS/NAME.expected.
list_tests() {
  local name=$1
  shift
  "$@" --gtest_list_tests | awk '/^[^ ]/ { suite = $1; next } /^  / { print suite $1 }' \
    >"$HEXCONV_RESULTS/$name.expected"
}

# NAME COMMAND ...: a gtest program's tests, run in one process.
gtest_run() {
  local name=$1
  shift
  list_tests "$name" "$@"
  "$@" --gtest_output="xml:$HEXCONV_RESULTS/$name.0.xml"
}

# NAME ARG ...: ctest, its results kept.
ctest_run() {
  local name=$1
  shift
  ctest "$@" --output-junit "$HEXCONV_RESULTS/$name.junit.xml"
}

# LOG COMMAND ...: runs a cli_test command as 8 gtest shards of its tests
# (GTEST_TOTAL_SHARDS), two at a time, the next starting as one ends, so that
# both cores stay busy to the end though one test may take most of a run (the
# 4 GiB streams). Each shard has its own log, LOG.0 to LOG.7; all are shown,
# and a failed shard, named, fails the command. Each test has a folder of its
# own, so shards running at once do not meet.
in_shards() {
  local log=$1 index failed=() name
  shift
  name=$(results_name "$log")
  rm -f "$log".* "$HEXCONV_RESULTS/$name".*
  list_tests "$name" "$@"
  seq 0 7 | xargs -P 2 -I{} bash -c 'run_shard 8 "$@"' _ {} "$log" "$name" "$@" || true
  for index in {0..7}; do
    cat "$log.$index"
    [ "$(cat "$log.$index.status" 2>/dev/null)" = 0 ] ||
      failed+=("shard $index of 8 failed ($(cat "$log.$index.status" 2>/dev/null || echo 'did not run')): $log.$index")
  done
  [ ${#failed[@]} -eq 0 ] && return
  printf '%s\n' "${failed[@]}"
  return 1
}
# TOTAL INDEX LOG NAME COMMAND ...: one shard, its output in LOG.INDEX, its
# exit status in LOG.INDEX.status and its report in NAME.INDEX.xml.
run_shard() {
  local total=$1 index=$2 log=$3 name=$4 status=0
  shift 4
  GTEST_TOTAL_SHARDS=$total GTEST_SHARD_INDEX=$index \
    GTEST_OUTPUT="xml:$HEXCONV_RESULTS/$name.$index.xml" "$@" >"$log.$index" 2>&1 </dev/null ||
    status=$?
  echo $status >"$log.$index.status"
}
export -f in_shards run_shard results_name list_tests gtest_run ctest_run

stage_release() {
  build release
  packages_of release
  ctest_run release --preset release
  local kernels
  kernels=$(build/release/kernel_probe)
  echo "native runs used: $kernels"
  [[ $kernels == *avx512* ]] || echo "this CPU has no AVX-512 (VBMI): no run here uses those kernels"
}

stage_sanitize() {
  build sanitize
  ctest_run sanitize --preset sanitize
}

# Every command-line test, with both programs built under ThreadSanitizer:
# any test in which a program starts its writer thread (regular files of
# three whole reads and more, pipes, the fault table) is among them, with no
# list to keep. The kernels' own tests have no threads; they run under the
# other sanitizers.
stage_tsan() {
  cmake --preset tsan >/dev/null
  cmake --build --preset tsan -j "$jobs" --target cli_test
  in_shards build/tsan/cli_test.log \
    timeout -k 10 $cli_seconds build/tsan/cli_test --gtest_brief=1
}

stage_package() {
  build release >/dev/null
  bash tests/package_test.sh install build/release
  bash tests/package_test.sh deb build/release
  packs_the_same release DEB
  exports_pack_the_same
}

# Two exports of the last commit without .git, as a release tarball is,
# packed at two times, give the same .deb: the changelog dates them.
exports_pack_the_same() {
  local export
  for export in build/export-1 build/export-2; do
    rm -rf "$export"
    mkdir -p "$export/src"
    git archive HEAD | tar -x -C "$export/src"
    cmake -S "$export/src" -B "$export/build" -DCMAKE_BUILD_TYPE=Release \
      -DHEXCONV_BUILD_TESTS=OFF >/dev/null
    cmake --build "$export/build" -j "$jobs" >/dev/null
    (cd "$export/build" && cpack -G DEB >/dev/null)
    sleep 1
  done
  bash tests/package_test.sh same build/export-1/build build/export-2/build
}

# PRESET GENERATOR: hexconv built again from the preset in another folder,
# and later, packs to the same bytes as the preset's own build did.
packs_the_same() {
  local again=build/again-$1
  rm -rf "$again"
  cmake --preset "$1" -B "$again" -DHEXCONV_BUILD_TESTS=OFF >/dev/null
  cmake --build "$again" -j "$jobs" --target hexconv >/dev/null
  (cd "$again" && cpack -G "$2" >/dev/null)
  bash tests/package_test.sh same "build/$1" "$again"
}

stage_windows() {
  build win32
  build win64
  bash tests/package_test.sh zip build/win32
  bash tests/package_test.sh zip build/win64
  packs_the_same win32 ZIP
  packs_the_same win64 ZIP
  windows_tests win64
}

# Every test of a Windows build under Wine: the encoder tests through the
# preset's emulator, and the native command-line tests driving hexconv.exe.
windows_tests() {
  bash scripts/wine.sh "$1" "build/$1/wine-prefix" bash -c "set -e
    ctest_run $1 --preset $1
    HEXCONV_BIN=\$PWD/build/$1/hexconv.exe HEXCONV_RUNNER=\$HEXCONV_WINE in_shards build/$1/cli_test.log \
      timeout -k 10 $cli_seconds build/release/cli_test --gtest_brief=1"
}

# The command-line tests run whole, outside ctest, for a binary of another
# system: each run of hexconv has its own limit inside, and all have this.
cli_seconds=1200

# The encoder tests run under qemu through the toolchain's emulator; the
# command-line tests are the native ones, driving the cross-built hexconv.
# Each run's log names the kernels it used (the Kernels test).
stage_linux() {
  [ -x build/release/cli_test ] || build release
  local target qemu
  for target in aarch64:aarch64 s390x:s390x i686:i386; do
    qemu=${target#*:}
    target=linux-${target%:*}
    echo "== $target"
    build "$target"
    ctest_run "$target" --preset "$target"
    HEXCONV_BIN=$PWD/build/$target/hexconv HEXCONV_RUNNER=qemu-$qemu in_shards build/$target/cli_test.log \
      timeout -k 10 $cli_seconds build/release/cli_test --gtest_brief=1
  done
  i686_natively
  x86_kernels_under_qemu
}

# The 32-bit x86 build natively, where the kernel runs 32-bit x86 programs
# itself (a stock Debian kernel does): on this CPU's own kernels, AVX-512
# included where it has that, which qemu-i386 cannot run.
i686_natively() {
  local why_not=
  if [ -e /proc/sys/fs/binfmt_misc/qemu-i386 ]; then
    why_not="i386 programs go to qemu-i386 here (binfmt_misc)"
  elif ! build/linux-i686/kernel_probe >/dev/null 2>&1; then
    why_not="this kernel runs no 32-bit x86 programs"
  fi
  if [ -n "$why_not" ]; then
    echo "== linux-i686 natively: skipped: $why_not"
    return
  fi
  echo "== linux-i686 natively"
  gtest_run linux-i686-native-hex_encode_test build/linux-i686/hex_encode_test --gtest_brief=1
  gtest_run linux-i686-native-hex_decode_test build/linux-i686/hex_decode_test --gtest_brief=1
  HEXCONV_BIN=$PWD/build/linux-i686/hexconv in_shards build/linux-i686/cli_test-native.log \
    timeout -k 10 $cli_seconds build/release/cli_test --gtest_brief=1
}

# The command-line tests that convert, and the decoding table, once with each
# x86 kernel: the unchanged x86-64 programs under qemu-x86_64 as CPUs without
# SSSE3 (qemu64), without AVX2 (core2duo) and without AVX-512 (max), each
# choosing by itself. The CPU's own kernels run natively, in release. That is
# every room's tests of both programs (Room/RoomTest.*) and unhexconv's tests
# (named Unhexconv*, in their room and in the faults and streams rooms).
x86_kernels_under_qemu() {
  local cpu kernel
  for cpu in qemu64:scalar core2duo:ssse3 max:avx2; do
    kernel=${cpu#*:}
    cpu=${cpu%:*}
    echo "== x86-64 under qemu-x86_64 -cpu $cpu: $kernel"
    HEXCONV_RUNNER="qemu-x86_64 -cpu $cpu" HEXCONV_KERNEL=$kernel \
      in_shards "build/release/cli_test-qemu-$kernel.log" \
      timeout -k 10 $cli_seconds build/release/cli_test --gtest_brief=1 \
      --gtest_filter='Kernels.*:CommandLine/*:Files/*:Faults/*:Streams/*:Writer/*:*.Unhexconv*'
  done
}

stage_win32() {
  local how
  if ! how=$(bash scripts/wine.sh check win32); then
    skipped=${how#none: }
    return
  fi
  echo "32-bit Wine runs here: $how"
  [ -x build/release/cli_test ] || build release
  [ -x build/win32/hexconv.exe ] || build win32
  windows_tests win32
}

# Where static linking is impossible the build says so once, links hexconv
# dynamically (still a PIE), and every test passes.
stage_dynamic() {
  rm -rf build/dynamic
  cmake -S . -B build/dynamic -DCMAKE_CXX_COMPILER="$PWD/tests/cxx-without-static.sh" \
    -DCMAKE_BUILD_TYPE=Release -DHEXCONV_WERROR=ON | grep 'hexconv is linked dynamically'
  cmake --build build/dynamic -j "$jobs"
  file build/dynamic/hexconv | grep 'dynamically linked'
  (cd build/dynamic && ctest_run dynamic --output-on-failure --no-tests=error)
}

# Every encoder against the scalar one, and every decoder against the
# portable one, on generated inputs, 38 s each, side by side (about 55 s with
# the build).
# Each corpus is kept in the build folder, so later runs go further.
stage_fuzz() {
  CXX=clang++ cmake -S . -B build/fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo -DHEXCONV_WERROR=ON \
    -DHEXCONV_BUILD_TESTS=OFF -DHEXCONV_BUILD_FUZZER=ON >/dev/null
  cmake --build build/fuzz -j "$jobs" --target encode_fuzzer decode_fuzzer
  # Both at once, each on a core of its own; each fails the stage on a find.
  local fuzzer pids=() status=0
  for fuzzer in encode decode; do
    mkdir -p "build/fuzz/corpus-$fuzzer"
    "build/fuzz/${fuzzer}_fuzzer" -max_total_time=38 -max_len=4096 -artifact_prefix=build/fuzz/ \
      "build/fuzz/corpus-$fuzzer" >"build/fuzz/$fuzzer.log" 2>&1 &
    pids+=($!)
  done
  local pid
  for pid in "${pids[@]}"; do wait "$pid" || status=1; done
  if [ $status -eq 0 ]; then
    tail -n 1 build/fuzz/encode.log build/fuzz/decode.log
  else
    cat build/fuzz/encode.log build/fuzz/decode.log
  fi
  return $status
}

# The win32 stage runs beside the linux stage when it comes after it: each
# keeps about one core busy (one emulated program at a time), and the machine
# has two. Its output follows the linux stage's, and a failure fails the run.
beside_linux=
linux_at=-1
for i in "${!stages[@]}"; do
  [ "${stages[$i]}" = linux ] && linux_at=$i
  [ "${stages[$i]}" = win32 ] && [ $linux_at -ge 0 ] && beside_linux=1
done
start_win32_beside_linux() {
  packages_of win32
  # What both stages build is built first, not twice at once.
  [ -x build/release/cli_test ] || build release
  [ -x build/win32/hexconv.exe ] || build win32
  (
    skipped=
    start=$SECONDS
    export HEXCONV_RESULTS=$PWD/build/results/win32
    stage_win32
    echo "$skipped" >build/win32-stage.skipped
    echo $((SECONDS - start)) >build/win32-stage.seconds
  ) >build/win32-stage.log 2>&1 &
  win32_pid=$!
}
finish_win32_beside_linux() {
  local status=0 before
  cpu_now
  before=$cpu
  wait "$win32_pid" || status=$?
  cpu_now
  cat build/win32-stage.log
  [ $status -eq 0 ] || { echo "win32 stage failed ($status)"; exit $status; }
  skipped=$(cat build/win32-stage.skipped)
  elapsed="$(cat build/win32-stage.seconds) s beside linux, CPU $((cpu - before)) s"
}

# Sets cpu to the CPU seconds that this script's ended children have taken
# so far (times, run in this shell: a subshell would count its own).
cpu_now() {
  times >build/times
  cpu=$(awk 'NR == 2 { split($1, u, /[ms]/); split($2, s, /[ms]/)
                       printf "%d", u[1] * 60 + u[2] + s[1] * 60 + s[2] }' build/times)
}

# STAGE: fails the run unless the stage's results show each of its tests run
# once and passed or skipped (the package and fuzz stages run no gtest or
# ctest, and a skipped stage none).
check_results() {
  local empty=
  [[ " package fuzz " != *" $1 "* ]] && [ -z "$skipped" ] || empty=--may-be-empty
  python3 scripts/check-results.py "build/results/$1" $empty || exit 1
}

rm -rf build/results
times=()
for stage in "${stages[@]}"; do
  echo "===== $stage"
  export HEXCONV_RESULTS=$PWD/build/results/$stage
  mkdir -p "$HEXCONV_RESULTS"
  start=$SECONDS
  cpu_now
  start_cpu=$cpu
  skipped=
  [ "$stage" = release ] || packages_of "$stage"
  if [ "$stage" = win32 ] && [ -n "$beside_linux" ]; then
    finish_win32_beside_linux
  else
    [ "$stage" = linux ] && [ -n "$beside_linux" ] && start_win32_beside_linux
    "stage_$stage"
    cpu_now
    elapsed="$((SECONDS - start)) s, CPU $((cpu - start_cpu)) s"
  fi
  check_results "$stage"
  if [ -n "$skipped" ]; then
    echo "SKIPPED: $stage: $skipped"
    times+=("$stage skipped: $skipped")
  else
    times+=("$stage $elapsed")
  fi
done
install_done || exit 1
echo "===== all stages passed or skipped: $SECONDS s in all"
printf '  %s\n' "${times[@]}"
