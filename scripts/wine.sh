#!/usr/bin/env bash
# Runs a command where Windows programs run under Wine, 32-bit or 64-bit:
#
#   bash scripts/wine.sh win32|win64 PREFIX COMMAND [ARG ...]
#
# The prefix is made on first use and kept. One Wine server serves every
# start, which brings a start from seconds down to a fraction of one.
#
# win32: these machines run no 32-bit x86 code of their own, so qemu-i386
# runs Wine's 32-bit loader. Wine starts its helper processes with exec, so
# the kernel must hand i386 ELF files to qemu-i386. That takes a binfmt_misc
# registration, made here in a private user and mount namespace so that
# nothing outside this command changes. Wine's preloader (package
# wine32-preloader) reserves the Windows address ranges before anything else
# is mapped. Without it Wine hunts for them with some 100,000 mmap calls, each
# a linear search in qemu: a start took about 50 s and making the prefix about
# 7 minutes, against 1 s and 15 s with it.
set -euo pipefail

if [ "${1:-}" = --inside ]; then
  shift
  if [ "$WINEARCH" = win32 ]; then
    mount -t binfmt_misc binfmt_misc /proc/sys/fs/binfmt_misc
    # An i386 (or i486) ELF executable: class 32-bit, little-endian, ET_EXEC or ET_DYN.
    printf '%s' ':qemu-i386:M::\x7fELF\x01\x01\x01\x00\x00\x00\x00\x00\x00\x00\x00\x00\x02\x00\x03\x00:\xff\xff\xff\xff\xff\xfe\xfe\x00\xff\xff\xff\xff\xff\xff\xff\xff\xfe\xff\xff\xff:/usr/bin/qemu-i386:' \
      >/proc/sys/fs/binfmt_misc/register
  fi
  if [ ! -f "$WINEPREFIX/system.reg" ]; then
    echo "making the Wine prefix $WINEPREFIX"
    # wineboot may return before its helpers are done: wait for the server,
    # which ends with the last of them.
    "$HEXCONV_WINE" wineboot --init >/dev/null 2>&1 || true
    /usr/lib/wine/wineserver -w
    [ -f "$WINEPREFIX/system.reg" ] || { echo "could not make the Wine prefix"; exit 1; }
  fi
  /usr/lib/wine/wineserver -p >/dev/null 2>&1 || true  # 2: one runs already
  # Wine starts its services with the first program and ends them a moment
  # after the last one. Started by a test, they would hold its output pipe
  # open, and the test runner would wait on them forever: a command prompt
  # kept waiting for input keeps them running, started here.
  rm -f "$WINEPREFIX/keeper"
  mkfifo "$WINEPREFIX/keeper"
  "$HEXCONV_WINE" cmd.exe <"$WINEPREFIX/keeper" >/dev/null 2>&1 &
  exec 9>"$WINEPREFIX/keeper"
  trap 'exec 9>&-; /usr/lib/wine/wineserver -k >/dev/null 2>&1 || true' EXIT
  "$HEXCONV_WINE" cmd.exe /c exit >/dev/null 2>&1 </dev/null
  "$@"
  exit
fi

case ${1:-} in
win32) export WINEARCH=win32 HEXCONV_WINE=/usr/lib/wine/wine ;;
win64) export WINEARCH=win64 HEXCONV_WINE=/usr/lib/wine/wine64 ;;
*) echo "usage: bash scripts/wine.sh win32|win64 PREFIX COMMAND [ARG ...]"; exit 2 ;;
esac
prefix=$2
shift 2
mkdir -p "$prefix"
export WINEPREFIX=$(cd "$prefix" && pwd) WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml="  # no Mono or Gecko installer
export LC_ALL=C.UTF-8  # Wine reads the names on its command line in the locale's encoding
if [ "$WINEARCH" = win32 ]; then
  exec unshare --user --map-root-user --mount --fork bash "$0" --inside "$@"
fi
exec bash "$0" --inside "$@"
