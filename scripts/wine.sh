#!/usr/bin/env bash
# Runs a command where Windows programs run under Wine, 32-bit or 64-bit:
#
#   bash scripts/wine.sh win32|win64 PREFIX COMMAND [ARG ...]
#   bash scripts/wine.sh check win32|win64   whether and how that Wine runs here
#   bash scripts/wine.sh run PROGRAM [ARG ...]   inside the first form: one program
#
# The prefix is made on first use and kept. One Wine server serves every
# start, which brings a start from seconds down to a fraction of one.
#
# win32 needs a kernel that runs 32-bit x86 programs. Where it has no IA-32
# support, qemu-i386 runs Wine's 32-bit loader; Wine starts its helper
# processes with exec, so the kernel must hand i386 ELF files to qemu-i386.
# That takes a binfmt_misc registration, made here in a private user and
# mount namespace (Linux 6.7 and later allow that) so that nothing outside
# this command changes. Wine's preloader (package wine32-preloader) reserves
# the Windows address ranges before anything else is mapped. Without it Wine
# hunts for them with some 100,000 mmap calls, each a linear search in qemu:
# a start took about 50 s and making the prefix about 7 minutes, against 1 s
# and 15 s with it.
#
# Wine starts its services (services.exe, winedevice.exe, ...) with the first
# program of a prefix, and they inherit that program's standard output. A
# test runner that reads a program's output through a pipe would then wait
# for them as long as they run. So the services are started here, once, with
# no pipe to inherit, and "run" gives each program's output to its caller
# through files.
set -euo pipefail
shopt -s extglob

# Bounds on the steps that hang once in a while (32-bit Wine on qemu-i386
# hung in one prefix or start of about four, with or without load, where
# the rest took 20 to 50 s and a few seconds): each is tried three times, and
# the last failure fails with a line. A step hangs when the prefix's
# processes gain no CPU time for idle_seconds: one that is only slow (a busy
# machine) keeps gaining it, and may take up to the step's own bound.
prefix_seconds=900
start_seconds=600
idle_seconds=60
tries=3

wine_loader() {
  case $1 in
  win32) echo /usr/lib/wine/wine ;;
  win64) echo /usr/lib/wine/wine64 ;;
  esac
}

# How this Wine runs here: "native", "qemu" or, with the reason, "none: ...".
how_wine_runs() {
  local loader
  loader=$(wine_loader "$1")
  if [ ! -x "$loader" ]; then
    echo "none: $loader is not installed"
  elif "$loader" --version >/dev/null 2>&1; then
    echo native
  elif [ "$1" = win32 ] && [ -x /usr/bin/qemu-i386 ] &&
    unshare --user --map-root-user --mount \
      sh -c 'mount -t binfmt_misc binfmt_misc /proc/sys/fs/binfmt_misc' 2>/dev/null; then
    echo qemu
  else
    echo "none: this kernel runs no 32-bit x86 programs and allows no binfmt_misc in a" \
      "user namespace (Linux before 6.7)"
  fi
}

# Ends every process of this prefix, whatever state its server is in: after
# a hang, Wine's services would stay behind waiting for a server that is gone.
end_prefix_processes() {
  /usr/lib/wine/wineserver -k >/dev/null 2>&1 || true
  local pid
  for pid in $(prefix_processes); do kill -9 "$pid" 2>/dev/null || true; done
}

# The prefix's processes (Wine's, and qemu's running them), one a line.
prefix_processes() {
  local environ pid
  for environ in $(grep -lsxz "WINEPREFIX=$WINEPREFIX" /proc/[0-9]*/environ); do
    pid=${environ#/proc/}
    pid=${pid%/environ}
    [ "$pid" = $$ ] || [ "$pid" = "$PPID" ] || [ "$pid" = "$BASHPID" ] || echo "$pid"
  done
}

# The CPU time, in clock ticks, that the prefix's Wine processes (and the
# qemu processes running them) have taken, but for those in the list
# $older_processes (which were there before the step): a total that changes
# is the step's progress. This script's own processes are not counted.
prefix_ticks() {
  local pid ticks=0 stat
  for pid in $(prefix_processes); do
    [[ " $older_processes " != *" $pid "* ]] || continue
    [[ $(readlink "/proc/$pid/exe" 2>/dev/null) == *@(wine|qemu)* ]] || continue
    stat=$(cat "/proc/$pid/stat" 2>/dev/null) || continue
    stat=${stat##*) }  # the fields after the command's name, which may hold spaces
    read -r -a fields <<<"$stat"
    ticks=$((ticks + fields[11] + fields[12]))  # utime and stime, fields 14 and 15
  done
  echo "$ticks"
}

# SECONDS COMMAND ...: runs the command, its output dropped, and ends it with
# status 124 where it has made no progress (prefix_ticks: the CPU time of the
# processes that came since it started) for idle_seconds, or has run SECONDS.
# The services that were running before it may tick meanwhile without
# hiding a hang.
run_while_progressing() {
  local limit=$1 pid waited=0 still=0 ticks last= older_processes
  shift
  older_processes=$(prefix_processes | tr '\n' ' ')
  "$@" >/dev/null 2>&1 </dev/null &
  pid=$!
  while kill -0 "$pid" 2>/dev/null; do
    sleep 1
    waited=$((waited + 1))
    [ $((waited % 5)) -eq 0 ] || continue
    ticks=$(prefix_ticks)
    if [ "$ticks" != "$last" ]; then
      last=$ticks
      still=0
    else
      still=$((still + 5))
    fi
    if [ $still -ge $idle_seconds ] || [ $waited -ge "$limit" ]; then
      echo "no progress for $still s, $waited s in all: ${*:1:2}"
      kill -9 "$pid" 2>/dev/null || true
      wait "$pid" 2>/dev/null || true
      return 124
    fi
  done
  wait "$pid"
}

# Makes the prefix, or says why not, in bounded time; tries twice, since a
# start has hung once in a while (its server gone, its helpers waiting).
make_prefix() {
  local try
  for ((try = 1; try <= tries; try++)); do
    echo "making the Wine prefix $WINEPREFIX"
    # wineboot may return before its helpers are done: wait for the server,
    # which ends with the last of them.
    run_while_progressing "$prefix_seconds" "$HEXCONV_WINE" wineboot --init || true
    timeout -k 5 30 /usr/lib/wine/wineserver -w || true
    [ -f "$WINEPREFIX/system.reg" ] && return 0
    end_prefix_processes
    find "$WINEPREFIX" -mindepth 1 -delete
  done
  echo "could not make the Wine prefix $WINEPREFIX in $tries tries (each ended after $idle_seconds s" \
    "without progress, or $prefix_seconds s in all)"
  return 1
}

# Starts the server and the services for the whole command, in bounded
# time, with as many tries as the prefix. A command prompt kept waiting for
# input keeps the services running from now to the end; started with no
# pipe, they hold none. The first program to finish after it is waited for,
# so the services are up before the command runs.
start_services() {
  local try
  trap 'exec 9>&-; end_prefix_processes' EXIT
  for ((try = 1; try <= tries; try++)); do
    /usr/lib/wine/wineserver -p >/dev/null 2>&1 || true # 2: one runs already
    rm -f "$WINEPREFIX/keeper"
    mkfifo "$WINEPREFIX/keeper"
    "$HEXCONV_WINE" cmd.exe <"$WINEPREFIX/keeper" >/dev/null 2>&1 &
    exec 9>"$WINEPREFIX/keeper"
    run_while_progressing "$start_seconds" "$HEXCONV_WINE" cmd.exe /c exit && return 0
    echo "Wine did not start a program: no progress for $idle_seconds s, or $start_seconds s in all" \
      "(try $try of $tries)"
    exec 9>&-
    end_prefix_processes
  done
  return 1
}

case ${1:-} in
run)
  # One Windows program, its output through files that Wine's services may
  # inherit without holding up whoever reads this command's output.
  shift
  : "${HEXCONV_WINE:?run inside bash scripts/wine.sh win32|win64 PREFIX COMMAND}"
  out=$(mktemp) err=$(mktemp)
  trap 'rm -f "$out" "$err"' EXIT
  status=0
  "$HEXCONV_WINE" "$@" >"$out" 2>"$err" || status=$?
  cat "$out"
  cat "$err" >&2
  exit $status
  ;;
check)
  how=$(how_wine_runs "${2:-}")
  echo "$how"
  [[ $how != none* ]]
  exit
  ;;
--inside)
  shift
  if [ "$HEXCONV_WINE_HOW" = qemu ]; then
    mount -t binfmt_misc binfmt_misc /proc/sys/fs/binfmt_misc
    # An i386 (or i486) ELF executable: class 32-bit, little-endian, ET_EXEC or ET_DYN.
    printf '%s' ':qemu-i386:M::\x7fELF\x01\x01\x01\x00\x00\x00\x00\x00\x00\x00\x00\x00\x02\x00\x03\x00:\xff\xff\xff\xff\xff\xfe\xfe\x00\xff\xff\xff\xff\xff\xff\xff\xff\xfe\xff\xff\xff:/usr/bin/qemu-i386:' \
      >/proc/sys/fs/binfmt_misc/register
  fi
  [ -f "$WINEPREFIX/system.reg" ] || make_prefix
  start_services || exit 1
  "$@"
  exit
  ;;
win32 | win64) ;;
*)
  echo "usage: bash scripts/wine.sh win32|win64 PREFIX COMMAND [ARG ...]"
  echo "       bash scripts/wine.sh check win32|win64"
  exit 2
  ;;
esac

how=$(how_wine_runs "$1")
if [[ $how == none* ]]; then
  echo "cannot run $1 programs: ${how#none: }"
  exit 3
fi
export WINEARCH=$1 HEXCONV_WINE_HOW=$how
HEXCONV_WINE=$(wine_loader "$1")
export HEXCONV_WINE
prefix=$2
shift 2
mkdir -p "$prefix"
export WINEPREFIX=$(cd "$prefix" && pwd) WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml=" # no Mono or Gecko installer
export LC_ALL=C.UTF-8                     # Wine reads the names on its command line in the locale's encoding
if [ "$how" = qemu ]; then
  exec unshare --user --map-root-user --mount --fork bash "$0" --inside "$@"
fi
exec bash "$0" --inside "$@"
