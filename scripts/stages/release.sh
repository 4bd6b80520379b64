# release: Release build with g++, warnings as errors: encoder, decoder, command-line and manual tests
# Sourced by scripts/test.sh, after scripts/test-lib.sh.

packages[release]="mandoc strace"
runs[release]="release"

stage_release() {
  build release
  ctest_run release --preset release
  local kernels
  kernels=$(build/release/kernel_probe)
  echo "native runs used: $kernels"
  [[ $kernels == *avx512* ]] || echo "this CPU has no AVX-512 (VBMI): no run here uses those kernels"
}
