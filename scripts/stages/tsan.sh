# tsan: RelWithDebInfo build with clang under ThreadSanitizer: every command-line test, the writer thread among them, and the API's calls from several threads
# Sourced by scripts/test.sh, after scripts/test-lib.sh.

packages[tsan]="clang libclang-rt-dev strace"
# The sanitizers' skips, and a failed fstat, which strace cannot aim at here.
skips[tsan]="${skips[sanitize]}
CommandLine/CommandLineTest.MessageIsPrintedWhereStandardOutputCannotBeTold/*: under ThreadSanitizer strace counts the programs' fstat apart, and cannot aim at the 4th"
runs[tsan]="tsan-cli_test tsan-hexconv_api_test"

# Every command-line test, with both programs built under ThreadSanitizer:
# any test in which a program starts its writer thread (regular files of
# three whole reads and more, pipes, the fault table) is among them, with no
# list to keep. The kernels' own tests have no threads; they run under the
# other sanitizers. So does the API's, but for its tests of the kernel
# choice (ApiKernels.*), whose calls from several threads meet here: a race
# makes the program end with ThreadSanitizer's status, 66.
stage_tsan() {
  cmake --preset tsan >/dev/null
  cmake --build --preset tsan -j "$jobs" --target cli_test hexconv_api_test
  gtest_run tsan-hexconv_api_test build/tsan/hexconv_api_test --gtest_brief=1 \
    --gtest_filter='ApiKernels.*'
  in_shards build/tsan/cli_test.log \
    timeout -k 10 $cli_seconds build/tsan/cli_test --gtest_brief=1
}
