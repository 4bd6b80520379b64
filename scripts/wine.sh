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

# Bounds, in real seconds, on the steps that fail once in a while (32-bit
# Wine on qemu-i386 hung or crashed in one prefix or start of about four on a
# quiet machine, where the rest took 20 to 50 s and a few seconds, and in most
# with a load of 12 on 2 cores: CONTRIBUTING.md). Each step is tried three
# times, and each failure is told for what it is:
# - a step that ends by itself with an error or a crash: its status, or the
#   signal that ended it, and the last lines it printed;
# - a hang: the step's own processes (its loader, and those that came since it
#   started, but not the Wine server) take less than a second of CPU time in
#   idle_seconds: the server's CPU time, and that of services such as
#   winedevice.exe, tick while they wait;
# - a step that is only slow (a busy machine) keeps taking CPU time, and may
#   take up to its own bound.
# All tries of making the prefix and starting the services end within
# setup_seconds, so that a Wine that can never start ends the run in minutes.
prefix_seconds=600
start_seconds=300
idle_seconds=60
setup_seconds=780
tries=3

wine_loader() {
  case $1 in
  win32) echo /usr/lib/wine/wine ;;
  win64) echo /usr/lib/wine/wine64 ;;
  esac
}

# How this Wine runs here: "native", "qemu" or, with the reason, "none: ...".
# HEXCONV_WINE32=qemu sends 32-bit Wine to qemu-i386 where the kernel would
# run it natively (a binfmt_misc registration comes before the kernel's own
# ELF loader).
how_wine_runs() {
  local loader
  loader=$(wine_loader "$1")
  if [ ! -x "$loader" ]; then
    echo "none: $loader is not installed"
  elif { [ "$1" != win32 ] || [ "${HEXCONV_WINE32:-}" != qemu ]; } &&
    "$loader" --version >/dev/null 2>&1; then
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

# The prefix's processes (Wine's, and qemu's running them), one a line. The
# prefix is matched as a fixed string: a name may hold a "." or a "[".
prefix_processes() {
  local environ pid
  for environ in $(grep -lsxzF "WINEPREFIX=$WINEPREFIX" /proc/[0-9]*/environ); do
    pid=${environ#/proc/}
    pid=${pid%/environ}
    [ "$pid" = $$ ] || [ "$pid" = "$PPID" ] || [ "$pid" = "$BASHPID" ] || echo "$pid"
  done
}

# The CPU time, in clock ticks, that the step's own processes have taken:
# the prefix's Wine processes (and the qemu processes running them) but for
# those in the list $older_processes (which were there before the step) and
# the Wine server. A total that changes is the step's progress.
step_ticks() {
  local pid ticks=0 stat
  for pid in $(prefix_processes); do
    [[ " $older_processes " != *" $pid "* ]] || continue
    [[ $(readlink "/proc/$pid/exe" 2>/dev/null) == *@(wine|qemu)* ]] || continue
    [[ $(tr '\0' ' ' <"/proc/$pid/cmdline" 2>/dev/null) != *wineserver* ]] || continue
    stat=$(cat "/proc/$pid/stat" 2>/dev/null) || continue
    stat=${stat##*) }  # the fields after the command's name, which may hold spaces
    read -r -a fields <<<"$stat"
    ticks=$((ticks + fields[11] + fields[12]))  # utime and stime, fields 14 and 15
  done
  echo "$ticks"
}

# LIMIT LOG COMMAND ...: runs a step, its output in the file LOG (the services
# it starts inherit it: a file holds up nobody), and returns its status. Where
# it fails, step_failure tells how, with the last lines it printed: it ended
# with an error, or a signal ended it (a crash); or it was ended here, with
# status 124, as hung where its processes took less than a second of CPU time
# in idle_seconds (step_ticks), else as too slow after LIMIT seconds or at the end of
# setup_seconds, whichever comes first.
run_step() {
  local limit=$1 log=$2 pid start=$EPOCHSECONDS still_since=$EPOCHSECONDS ticks last=0 status=0
  local older_processes how= second
  shift 2
  second=$(getconf CLK_TCK)
  [ $((setup_end - start)) -ge "$limit" ] || limit=$((setup_end - start))
  older_processes=$(prefix_processes | tr '\n' ' ')
  "$@" >"$log" 2>&1 </dev/null &
  pid=$!
  while kill -0 "$pid" 2>/dev/null; do
    sleep 2
    # A second of CPU time since the last is progress; a process that ends
    # takes its time from the total, which then counts from there.
    ticks=$(step_ticks)
    if [ "$ticks" -ge $((last + second)) ]; then
      last=$ticks still_since=$EPOCHSECONDS
    elif [ "$ticks" -lt "$last" ]; then
      last=$ticks
    fi
    if [ $((EPOCHSECONDS - still_since)) -ge $idle_seconds ]; then
      how="hung: its processes took less than a second of CPU time in $((EPOCHSECONDS - still_since)) s"
    elif [ $((EPOCHSECONDS - start)) -ge "$limit" ]; then
      how="still not done, though working, after $limit s"
    else
      continue
    fi
    kill -9 "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
    status=124
    break
  done
  [ -n "$how" ] || wait "$pid" 2>/dev/null || status=$?
  [ $status -ne 0 ] || return 0
  if [ -n "$how" ]; then
    :
  elif [ $status -gt 128 ]; then
    case $(kill -l $status) in
    SEGV | BUS | ILL | FPE | ABRT | TRAP) how="crashed (SIG$(kill -l $status))" ;;
    *) how="killed by SIG$(kill -l $status)" ;;
    esac
  else
    how="ended with status $status"
  fi
  step_failure="${*:1:2}: $how, $((EPOCHSECONDS - start)) s after it started; "
  if [ -s "$log" ]; then
    step_failure+="its last lines:"$'\n'$(tail -n 6 "$log" | sed 's/^/  | /')
  else
    step_failure+="it printed nothing"
  fi
  return $status
}

# Makes the prefix, or says why not, in bounded time, in up to $tries tries.
# A prefix is marked made once it has its registry and its server has
# ended: one whose making was cut short (its run killed) is made again.
make_prefix() {
  local try status
  find "$WINEPREFIX" -mindepth 1 -delete
  for ((try = 1; try <= tries; try++)); do
    echo "making the Wine prefix $WINEPREFIX (try $try of $tries)"
    # wineboot may return before its helpers are done: wait for the server,
    # which ends with the last of them. The prefix is made where it has its
    # registry then, however the step ended by itself (its first process,
    # which runs wineboot for a new prefix, is often killed by Wine when that
    # is done), but not where it was ended here (hung, or too slow).
    step_failure="wineboot ended, but left no registry" status=0
    run_step "$prefix_seconds" "$WINEPREFIX/step.log" "$HEXCONV_WINE" wineboot --init || status=$?
    timeout -k 5 30 /usr/lib/wine/wineserver -w || true
    if [ -f "$WINEPREFIX/system.reg" ] && [ $status -ne 124 ]; then
      touch "$WINEPREFIX/made"
      return 0
    fi
    echo "$step_failure"
    end_prefix_processes
    find "$WINEPREFIX" -mindepth 1 -delete
    [ "$EPOCHSECONDS" -lt "$setup_end" ] || break
  done
  echo "could not make the Wine prefix $WINEPREFIX (each try's failure above; all tries end" \
    "within $setup_seconds s)"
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
    run_step "$start_seconds" "$WINEPREFIX/step.log" "$HEXCONV_WINE" cmd.exe /c exit && return 0
    echo "Wine did not start a program (try $try of $tries): $step_failure"
    exec 9>&-
    end_prefix_processes
    [ "$EPOCHSECONDS" -lt "$setup_end" ] || break
  done
  echo "Wine could not start a program (each try's failure above; all tries end within" \
    "$setup_seconds s)"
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
  # A folder that Wine cannot enter (a path past 260 characters) starts the
  # program in the Windows folder instead, where relative names go astray.
  if [ $status -eq 0 ] && grep -q '^wine: could not open working directory' "$err"; then
    echo "wine.sh run: Wine could not enter $PWD (a path past 260 characters?)" >&2
    status=125
  fi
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
  setup_end=$((EPOCHSECONDS + setup_seconds))
  [ -f "$WINEPREFIX/made" ] || make_prefix || exit 1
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
