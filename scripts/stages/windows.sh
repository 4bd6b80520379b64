# windows: 32-bit and 64-bit Windows builds and their zips (built again elsewhere: the same bytes); every test on the 64-bit one under Wine
# Sourced by scripts/test.sh, after scripts/test-lib.sh.

packages[windows]="g++-mingw-w64-i686-posix g++-mingw-w64-x86-64-posix wine64 wine64-preloader unzip file mandoc strace"
runs[windows]="win32-zip win64-zip again-win32 again-win64 win64 win64-cli_test"

stage_windows() {
  build win32
  build win64
  check win32-zip bash tests/package_test.sh zip build/win32
  check win64-zip bash tests/package_test.sh zip build/win64
  packs_the_same win32 ZIP
  packs_the_same win64 ZIP
  windows_tests win64
}
