# win32: every test on the 32-bit Windows build under 32-bit Wine: natively where the kernel runs 32-bit x86 programs, else on qemu-i386; skipped, with the reason, where neither can
# Sourced by scripts/test.sh, after scripts/test-lib.sh.

packages[win32]="g++-mingw-w64-i686-posix wine32:i386 wine32-preloader:i386 qemu-user mandoc strace"
# The windows stage's, and where 32-bit Wine runs on qemu-i386, no SIGXFSZ
# kept ignored; the count past 4 GiB is the 32-bit Linux build's.
skips[win32]="${skips[windows]}
Faults/FaultsTest.WriteFailureAtTheFileSizeLimit/*: /usr/lib/wine/wine (or an emulator under it) does not keep SIGXFSZ ignored
Unhexconv.UnhexconvCountsColumnsPastFourGibibytes: the count is the shared decoder's, which the 32-bit Linux build checks; *"
runs[win32]="win32 win32-cli_test"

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
