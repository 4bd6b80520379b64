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
linux-i686-native-hex_encode_test: this kernel runs no 32-bit x86 programs: Exec format error
linux-i686-native-hex_decode_test: this kernel runs no 32-bit x86 programs: Exec format error
linux-i686-cli_test-native: this kernel runs no 32-bit x86 programs: Exec format error"
runs[linux]="linux-aarch64 linux-aarch64-cli_test linux-s390x linux-s390x-cli_test linux-i686 linux-i686-cli_test linux-i686-native-hex_encode_test linux-i686-native-hex_decode_test linux-i686-cli_test-native release-cli_test-qemu-scalar release-cli_test-qemu-ssse3 release-cli_test-qemu-avx2"

# The kernels' tests run under qemu through the toolchain's emulator; the
# command-line tests are the native ones, driving the cross-built programs.
# Each run's log names the kernels it used (the Kernels test).
stage_linux() {
  [ -x build/release/cli_test ] || build release
  local target qemu
  for target in aarch64:aarch64 s390x:s390x i686:i386; do
    qemu=${target#*:}
    target=linux-${target%:*}
    echo "== $target"
    build "$target"
    ctest_run "$target" "build/$target" --preset "$target"
    HEXCONV_BIN=$PWD/build/$target/hexconv HEXCONV_RUNNER=qemu-$qemu in_shards build/$target/cli_test.log \
      timeout -k 10 $cli_seconds build/release/cli_test --gtest_brief=1
  done
  i686_natively
  x86_kernels_under_qemu
}

# The 32-bit x86 build natively, where the kernel runs 32-bit x86 programs
# itself (a stock Debian kernel does): on this CPU's own kernels, AVX-512
# included where it has that, which qemu-i386 cannot run. They are skipped
# only where the kernel refuses to start one (the exec fails: status 126,
# "Exec format error"); a probe that starts and then crashes or fails
# fails the stage.
i686_natively() {
  local why_not= out status=0
  if [ -e /proc/sys/fs/binfmt_misc/qemu-i386 ]; then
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
    skip_run linux-i686-cli_test-native "$why_not"
    return
  fi
  echo "== linux-i686 natively"
  gtest_run linux-i686-native-hex_encode_test build/linux-i686/hex_encode_test --gtest_brief=1
  gtest_run linux-i686-native-hex_decode_test build/linux-i686/hex_decode_test --gtest_brief=1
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
x86_kernels_under_qemu() {
  local cpu kernel
  for cpu in qemu64:scalar core2duo:ssse3 max:avx2; do
    kernel=${cpu#*:}
    cpu=${cpu%:*}
    echo "== x86-64 under qemu-x86_64 -cpu $cpu: $kernel"
    HEXCONV_RUNNER="qemu-x86_64 -cpu $cpu" HEXCONV_KERNEL=$kernel \
      in_shards "build/release/cli_test-qemu-$kernel.log" \
      timeout -k 10 $cli_seconds build/release/cli_test --gtest_brief=1 \
      --gtest_filter="$converting_tests"
  done
}
