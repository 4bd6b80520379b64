# sanitize: Debug build with clang under AddressSanitizer and UndefinedBehaviorSanitizer: the same tests
# Sourced by scripts/test.sh, after scripts/test-lib.sh.

packages[sanitize]="clang libclang-rt-dev mandoc strace"
# What the sanitizers' runtimes would add to the programs' own memory,
# threads and page faults, and the two runs past 4 GiB, too slow there.
skips[sanitize]="${skips[release]}
Faults/FaultsTest.NotEnoughMemoryTouchesNoFile/*: the sanitizers reserve terabytes of address space
Files/FilesTest.NoTruncationOfAnEmptyOutputAndFewPageFaults/*: the sanitizers' own memory makes page faults of their own
Writer/WriterTest.ThreadThatCannotStartAndSmallInputsKeepToOneThread/*: the sanitizers' runtimes start threads of their own
Writer/WriterTest.ThreadWithoutMemoryForItLeavesTheRunToOneThread/*: the sanitizers' runtimes allocate memory of their own
Streams.PastFourGibibytesBothWaysInBoundedMemory: a minute and a half under the sanitizers; the same code runs it unsanitized
Unhexconv.UnhexconvCountsColumnsPastFourGibibytes: slow under the sanitizers; the same code runs it unsanitized"
runs[sanitize]="sanitize"

stage_sanitize() {
  build sanitize
  ctest_run sanitize build/sanitize --preset sanitize
}
