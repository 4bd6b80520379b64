# sanitize: Debug build with clang under AddressSanitizer and UndefinedBehaviorSanitizer: the same tests
# Sourced by scripts/test.sh, after scripts/test-lib.sh.

packages[sanitize]="clang libclang-rt-dev mandoc strace"
runs[sanitize]="sanitize"

stage_sanitize() {
  build sanitize
  ctest_run sanitize --preset sanitize
}
