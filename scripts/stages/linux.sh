# linux: ARM64, IBM Z and 32-bit x86 Linux builds, every test under qemu, the 32-bit x86 one natively where the kernel runs it; the x86-64 command-line tests that convert under qemu-x86_64 as three older CPUs (scalar, SSSE3, AVX2 kernels)
# Sourced by scripts/test.sh, after scripts/test-lib.sh.

packages[linux]="qemu-user g++-aarch64-linux-gnu g++-s390x-linux-gnu g++-i686-linux-gnu mandoc strace"
# Under qemu: no strace into the programs, no address-space limit, no
# descriptors in /proc that are the program's alone, and the
# 64-bit programs spared the runs past 4 GiB, which count as the native ones.
skips[linux]="
*: strace cannot reach into the programs under qemu-*
Faults/FaultsTest.NotEnoughMemoryTouchesNoFile/*: an address-space limit would bind qemu-*
Streams/StreamsTest.ClosedStandardDescriptorsStayClosed/*: the descriptors under qemu-* are the runner's as well
Streams.PastFourGibibytesBothWaysInBoundedMemory: a minute under qemu-* for a 64-bit program, which counts and streams as the native one does
Unhexconv.UnhexconvCountsColumnsPastFourGibibytes: a 64-bit program under qemu-*: it counts as the native one does
${skips[release]}
linux-i686-native-*: this kernel runs no 32-bit x86 programs: Exec format error
linux-i686-cli_test-native: this kernel runs no 32-bit x86 programs: Exec format error
linux-i686-native-*: HEXCONV_I686_NATIVE=no: the 32-bit x86 programs are run under qemu-i386 only
linux-i686-cli_test-native: HEXCONV_I686_NATIVE=no: the 32-bit x86 programs are run under qemu-i386 only"
runs[linux]="linux-aarch64 linux-aarch64-cli_test linux-s390x linux-s390x-cli_test linux-i686 linux-i686-cli_test linux-i686-native-hex_encode_test linux-i686-native-hex_decode_test linux-i686-native-hexconv_api_test linux-i686-cli_test-native release-cli_test-qemu-scalar release-cli_test-qemu-ssse3 release-cli_test-qemu-avx2"

# Each cross build and each run of x86_kernel_under_qemu is a part of its
# own, side by side where the machine has the cores (side_by_side).
stage_linux() {
  [ -x build/release/cli_test ] || build release
  side_by_side "cross_target aarch64 aarch64" "cross_target s390x s390x" "cross_target i686 i386" \
    "x86_kernel_under_qemu qemu64 scalar" "x86_kernel_under_qemu core2duo ssse3" \
    "x86_kernel_under_qemu max avx2"
}

# ARCH QEMU: the kernels' tests run under qemu-QEMU through the toolchain's
# emulator; the command-line tests are the native ones, driving the
# cross-built programs. Each run's log names the kernels it used (the
# Kernels test). The 32-bit x86 build runs natively too (i686_natively),
# beside its runs under qemu-i386: those past 4 GiB take a minute there.
cross_target() {
  local target=linux-$1
  echo "== $target"
  build "$target"
  if [ "$1" = i686 ]; then
    side_by_side "under_qemu $target $2" i686_natively
  else
    under_qemu "$target" "$2"
  fi
}
# TARGET QEMU: the kernels' and the API's tests beside the command-line
# tests (the API's test takes up to 80 s under qemu-i386, as long as the
# command-line run past 4 GiB).
under_qemu() {
  side_by_side "ctest_run $1 build/$1 --preset $1" "cli_under_qemu $1 $2"
}
# TARGET QEMU
cli_under_qemu() {
  HEXCONV_BIN=$PWD/build/$1/hexconv HEXCONV_RUNNER=qemu-$2 in_shards "build/$1/cli_test.log" \
    timeout -k 10 $cli_seconds build/release/cli_test --gtest_brief=1
}

# The 32-bit x86 build natively, where the kernel runs 32-bit x86 programs
# itself (a stock Debian kernel does): on this CPU's own kernels, AVX-512
# included where it has that, which qemu-i386 cannot run. They are skipped
# only where the kernel refuses to start one (the exec fails: status 126,
# "Exec format error"); a probe that starts and then crashes or fails
# fails the stage. HEXCONV_I686_NATIVE=no takes the way of a kernel that
# refuses them, on a kernel that runs them.
i686_natively() {
  local why_not= out status=0
  if [ "${HEXCONV_I686_NATIVE:-}" = no ]; then
    why_not="HEXCONV_I686_NATIVE=no: the 32-bit x86 programs are run under qemu-i386 only"
  elif [ -e /proc/sys/fs/binfmt_misc/qemu-i386 ]; then
    why_not="i386 programs go to qemu-i386 here (binfmt_misc)"
  else
    out=$(LC_ALL=C build/linux-i686/kernel_probe 2>&1) || status=$?
    if [ $status -eq 126 ] && [[ $out == *"Exec format error"* ]]; then
      why_not="this kernel runs no 32-bit x86 programs: Exec format error"
    elif [ $status -ne 0 ]; then
      echo "FAILED: build/linux-i686/kernel_probe natively: status $status" \
        "$([ $status -gt 128 ] && echo "(signal $((status - 128)))"): $out"
      return 1
    fi
  fi
  if [ -n "$why_not" ]; then
    echo "== linux-i686 natively: skipped: $why_not"
    skip_run linux-i686-native-hex_encode_test "$why_not"
    skip_run linux-i686-native-hex_decode_test "$why_not"
    skip_run linux-i686-native-hexconv_api_test "$why_not"
    skip_run linux-i686-cli_test-native "$why_not"
    return
  fi
  echo "== linux-i686 natively"
  gtest_run linux-i686-native-hex_encode_test build/linux-i686/hex_encode_test --gtest_brief=1
  gtest_run linux-i686-native-hex_decode_test build/linux-i686/hex_decode_test --gtest_brief=1
  gtest_run linux-i686-native-hexconv_api_test build/linux-i686/hexconv_api_test --gtest_brief=1
  HEXCONV_BIN=$PWD/build/linux-i686/hexconv in_shards build/linux-i686/cli_test-native.log \
    timeout -k 10 $cli_seconds build/release/cli_test --gtest_brief=1
}

# The command-line tests whose result the kernel decides, once with each x86
# kernel: the unchanged x86-64 programs under qemu-x86_64 as CPUs without
# SSSE3 (qemu64), without AVX2 (core2duo) and without AVX-512 (max), each
# choosing by itself. The CPU's own kernels run natively, in release. That is
# the kernel chosen, the text of every interesting length and its layout,
# pipes fed and drained in pieces, a flaw met after a failed write, and every
# test of unhexconv (named Unhexconv*: the decoding table, its flaws and
# their places). The rest (names, files, devices, pipes' capacity, signals,
# threads) take the same path whatever the kernel, and run natively.
converting_tests='Kernels.*:CommandLine/CommandLineTest.ConvertsFilesOfEveryInterestingLength/*'
converting_tests+=':CommandLine.ExactSizesOfHexconvsLineLayout:Streams.WhatAReadLeavesWaitingIsKeptForTheNext'
converting_tests+=':Streams/StreamsTest.StandardInputToStandardOutputThroughPipes/*'
converting_tests+=':Streams/StreamsTest.ShortWritesIntoAPipeAreFollowedByTheRest/*'
converting_tests+=':Writer/WriterTest.FailedWriteIsToldOverWhatTheReaderMeetsAfterIt/*:*.Unhexconv*'
# CPU KERNEL: one such run.
x86_kernel_under_qemu() {
  echo "== x86-64 under qemu-x86_64 -cpu $1: $2"
  HEXCONV_RUNNER="qemu-x86_64 -cpu $1" HEXCONV_KERNEL=$2 \
    in_shards "build/release/cli_test-qemu-$2.log" \
    timeout -k 10 $cli_seconds build/release/cli_test --gtest_brief=1 \
    --gtest_filter="$converting_tests"
}
