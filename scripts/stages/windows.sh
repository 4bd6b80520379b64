# windows: 32-bit and 64-bit Windows builds and their zips (built again elsewhere: the same bytes); every test on the 64-bit one under Wine
# Sourced by scripts/test.sh, after scripts/test-lib.sh.

packages[windows]="g++-mingw-w64-i686-posix g++-mingw-w64-x86-64-posix wine64 wine64-preloader unzip file mandoc strace"
# Under Wine: no strace into the programs, no address-space limit, and what
# a Windows program has not (Linux device names, modes, FIFOs, block devices,
# signals, pipes' capacity, the argument vector and standard output as Linux
# gives them).
skips[windows]="
*: strace cannot reach into the programs under /usr/lib/wine/wine*
Faults/FaultsTest.NotEnoughMemoryTouchesNoFile/*: an address-space limit would bind /usr/lib/wine/wine*
Unhexconv.UnhexconvCountsColumnsPastFourGibibytes: a 64-bit program under /usr/lib/wine/wine64: it counts as the native one does
CommandLine/CommandLineTest.NoProgramNameAtAllIsCalledByItsOwnName/*: Wine supplies its own argument vector
CommandLine/CommandLineTest.NoMessageIsWrittenIntoTheInput/*: Wine's standard output tells no file *
Faults/FaultsTest.ReadErrorIsAFailure/*: Linux only
Files/FilesTest.NewOutputTakesItsModeFromTheUmask/*: Windows files have no such mode
Files/FilesTest.OneFifoAsBothFilesIsRefused/*: a Windows program opens no FIFO by a Linux name
Files/FilesTest.OneDiskAsBothFilesIsRefused/*: Linux block devices
Files/FilesTest.TwoDisksAreTwoFiles/*: Linux block devices
Files/FilesTest.SameInodeNumberOnTwoFileSystemsIsTwoFiles/*: the Wine server opens files outside this test's mounts
Streams/StreamsTest.StandardInputToStandardOutputThroughPipes/*: Linux device names
Streams/StreamsTest.ShortWritesIntoAPipeAreFollowedByTheRest/*: Linux device names
Streams/StreamsTest.NonBlockingStandardStreamsAreWaitedFor/*: Linux device names
Streams/StreamsTest.StandardOutputIsWrittenWhereTheShellPutIt/*: Linux device names
Streams/StreamsTest.StandardInputIsReadFromWhereItStands/*: Linux device names
Streams/StreamsTest.EveryDescriptorIsWrittenWhereTheShellPutIt/*: Linux device names
Streams/StreamsTest.EveryDescriptorIsReadFromWhereItStands/*: Linux device names
Streams/StreamsTest.ClosedStandardDescriptorsStayClosed/*: Linux device names
Streams/StreamsTest.NoDescriptorNameReachesTheProgramsOwnFiles/*: Linux device names
Streams/StreamsTest.EveryMessageIntoANonBlockingStandardOutputIsWaitedFor/*: Linux device names
Streams/StreamsTest.PipeWithoutAReaderEndsTheRunBySigpipe/*: Linux signals and device names
Streams/StreamsTest.PipesAndFifosAreRaisedToTheSystemsLargestCapacity/*: Linux pipes, whose capacity a process may raise
Streams/StreamsTest.PipeSizeFollowsTheSystemsLimitUpTo1MiB/*: Linux pipes, whose capacity a process may raise"
runs[windows]="win32-zip win64-zip again-win32 again-win64 win64 win64-cli_test"

# Each build with its checks, side by side where the machine has the cores
# (side_by_side); the 64-bit one built again beside its tests.
stage_windows() {
  side_by_side "windows_target win32" "windows_target win64"
}
# TARGET
windows_target() {
  build "$1"
  check "$1-zip" bash tests/package_test.sh zip "build/$1"
  if [ "$1" = win64 ]; then
    side_by_side "packs_the_same win64 ZIP" "windows_tests win64"
  else
    packs_the_same win32 ZIP
  fi
}
