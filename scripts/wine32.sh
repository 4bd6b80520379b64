#!/usr/bin/env bash
# Runs a command where 32-bit Windows programs run under 32-bit Wine:
#
#   bash scripts/wine32.sh PREFIX COMMAND [ARG ...]
#
# These machines run no 32-bit x86 code of their own: qemu-i386 runs Wine's
# 32-bit loader. Wine starts its helper processes with exec, so the kernel
# must hand i386 ELF files to qemu-i386. That takes a binfmt_misc
# registration, made here in a private user and mount namespace so that
# nothing outside this command changes.
#
# Wine's preloader (package wine32-preloader) reserves the Windows address
# ranges before anything else is mapped. Without it Wine hunts for them with
# some 100,000 mmap calls, each a linear search in qemu: a start took about
# 50 s and making the prefix about 7 minutes, against 1 s and 15 s with it.
# The prefix is made on first use and kept.
set -euo pipefail

if [ "${1:-}" = --inside ]; then
  shift
  mount -t binfmt_misc binfmt_misc /proc/sys/fs/binfmt_misc
  # An i386 (or i486) ELF executable: class 32-bit, little-endian, ET_EXEC or ET_DYN.
  printf '%s' ':qemu-i386:M::\x7fELF\x01\x01\x01\x00\x00\x00\x00\x00\x00\x00\x00\x00\x02\x00\x03\x00:\xff\xff\xff\xff\xff\xfe\xfe\x00\xff\xff\xff\xff\xff\xff\xff\xff\xfe\xff\xff\xff:/usr/bin/qemu-i386:' \
    >/proc/sys/fs/binfmt_misc/register
  if [ ! -f "$WINEPREFIX/system.reg" ]; then
    echo "making the 32-bit Wine prefix $WINEPREFIX"
    # wineboot may return before its helpers are done: wait for the server,
    # which ends with the last of them.
    /usr/lib/wine/wine wineboot --init >/dev/null 2>&1 || true
    /usr/lib/wine/wineserver -w
    [ -f "$WINEPREFIX/system.reg" ] || { echo "could not make the Wine prefix"; exit 1; }
  fi
  /usr/lib/wine/wineserver -p >/dev/null 2>&1 || true  # one server for every start (2: one runs)
  # Wine starts its services with the first program and ends them a moment
  # after the last one. Started by a test, they would hold its output pipe
  # open, and the test runner would wait on them forever: a command prompt
  # kept waiting for input keeps them running, started here.
  rm -f "$WINEPREFIX/keeper"
  mkfifo "$WINEPREFIX/keeper"
  /usr/lib/wine/wine cmd.exe <"$WINEPREFIX/keeper" >/dev/null 2>&1 &
  exec 9>"$WINEPREFIX/keeper"
  trap 'exec 9>&-; /usr/lib/wine/wineserver -k >/dev/null 2>&1 || true' EXIT
  /usr/lib/wine/wine cmd.exe /c exit >/dev/null 2>&1 </dev/null
  "$@"
  exit
fi

prefix=$1
shift
mkdir -p "$prefix"
export WINEPREFIX=$(cd "$prefix" && pwd) WINEARCH=win32 WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml="  # no Mono or Gecko installer
export LC_ALL=C.UTF-8  # Wine reads the names on its command line in the locale's encoding
exec unshare --user --map-root-user --mount --fork bash "$0" --inside "$@"
