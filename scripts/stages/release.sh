# release: Release build with g++, warnings as errors: encoder, decoder, command-line and manual tests
# Sourced by scripts/test.sh, after scripts/test-lib.sh.

packages[release]="mandoc strace"
# The one test of the Windows programs under Wine, which has its native twin.
skips[release]="Writer.SecondThreadWritesUnderWineWhereTheRuleSaysItPays: Windows programs under Wine; natively, SecondThreadWritesWhereTheRuleSaysItPays"
runs[release]="release manuals-tested"

# It builds while its packages install, then configures again: the manuals'
# test is there only where mandoc is.
stage_release() {
  build release
  packages_of release
  cmake --preset release >/dev/null
  ctest_run release build/release --preset release
  check manuals-tested grep -q '<testcase name="docs_test"' "$HEXCONV_RESULTS/release.junit.xml"
  local kernels
  kernels=$(build/release/kernel_probe)
  echo "native runs used: $kernels"
  [[ $kernels == *avx512* ]] || echo "this CPU has no AVX-512 (VBMI): no run here uses those kernels"
}
