#!/usr/bin/env bash
# Builds both programs for every target they ship for and runs every test, in stages,
# one file each in scripts/stages/ (its first line says what it runs):
#
#   bash scripts/test.sh [STAGE ...]   every stage when none is named
#   bash scripts/test.sh --list        the stages, as a Markdown table
#
# It installs from Debian's packages what the chosen stages need: first, in
# the foreground, whatever installed package that install would upgrade (no
# build may link a library that changes under it); then the new packages in
# the background while the first stages build and run, each stage waiting
# only for its own (the log is build/install-deps.log).
#
# Release runs first; then the other stages run in lanes side by side, as
# many as the machine has pairs of cores (run_lanes, below).
# Each stage's tests leave their results in build/results/STAGE, and a stage
# passes only where scripts/check-results.py finds each test run once and
# passed or skipped. The helpers are in scripts/test-lib.sh.
set -euo pipefail
cd "$(dirname "$0")/.."

all_stages=(release sanitize tsan package windows linux win32 dynamic fuzz)
declare -A packages=() runs=() skips=()
source scripts/test-lib.sh
for stage in "${all_stages[@]}"; do source "scripts/stages/$stage.sh"; done

if [ "${1:-}" = --list ]; then
  echo '| stage | what it runs |'
  echo '|---|---|'
  for stage in "${all_stages[@]}"; do
    sed -n "1s/^# $stage: \(.*\)/| \`$stage\` | \1 |/p" "scripts/stages/$stage.sh"
  done
  exit
fi
for stage in "$@"; do
  [[ " ${all_stages[*]} " == *" $stage "* ]] || { echo "unknown stage: $stage"; exit 2; }
done
# The stages named, each once, in their order (win32 after windows).
stages=()
for stage in "${all_stages[@]}"; do
  [ $# -eq 0 ] || [[ " $* " == *" $stage "* ]] && stages+=("$stage")
done

mkdir -p build
# HEXCONV_WITHOUT="strace losetup" takes on purpose the way of a machine where
# those commands fail (strace may not trace in a container; losetup finds no
# loop device): each named one is put first on PATH as a command that fails.
rm -rf build/without
if [ -n "${HEXCONV_WITHOUT:-}" ]; then
  mkdir -p build/without
  for command in $HEXCONV_WITHOUT; do
    printf '#!/bin/sh\necho "%s: made to fail by HEXCONV_WITHOUT" >&2\nexit 1\n' "$command" \
      >"build/without/$command"
    chmod +x "build/without/$command"
  done
  export PATH=$PWD/build/without:$PATH
fi
# The packages in the order the stages start (run_lanes).
install_order=()
for stage in release linux windows win32 sanitize tsan fuzz package dynamic; do
  [[ " ${stages[*]} " == *" $stage "* ]] && [[ " ${install_order[*]} " != *" $stage "* ]] &&
    install_order+=("$stage")
done
start_installs "${install_order[@]}"
watch_run

# Lanes: every stage but release runs in a lane, beside the others: windows
# and win32 in one, one after the other (win32 tests the 32-bit build that
# windows made), and each other stage in a lane of its own. Release runs
# first, by itself: the other stages drive the programs with its cli_test,
# and its tests use every core. Then as many lanes run at once as the machine
# has pairs of cores, two at least, the longest first (linux, then the
# Windows lane: CONTRIBUTING.md has their times). Each lane's output goes to
# build/lanes/N.log, printed whole and in the order of the stages as soon as
# it and every lane before it have ended; its times to build/lanes/N.times.
lanes=()
windows_lane=
for stage in "${stages[@]}"; do
  case $stage in
  release) ;;
  windows)
    windows_lane=${#lanes[@]}
    lanes+=(windows)
    ;;
  win32) [ -n "$windows_lane" ] && lanes[windows_lane]+=" win32" || lanes+=(win32) ;;
  *) lanes+=("$stage") ;;
  esac
done
slots=$((jobs / 2))
[ $slots -ge 2 ] || slots=2
start_order=()
for first in linux windows win32 sanitize tsan fuzz package dynamic; do
  for index in "${!lanes[@]}"; do
    [[ " ${lanes[$index]} " == *" $first "* ]] && [[ " ${start_order[*]} " != *" $index "* ]] &&
      start_order+=("$index")
  done
done
declare -A lane_pids=() lane_status=()
# INDEX: starts lane INDEX, a process group of its own, ended with the run
# however that ends.
start_lane() {
  set -m
  (
    local stage stage_times_file=build/lanes/$1.times
    for stage in ${lanes[$1]}; do run_stage "$stage"; done
  ) >"build/lanes/$1.log" 2>&1 </dev/null &
  lane_pids[$1]=$!
  set +m
}
# Every lane's process group, ended or not: a lane whose shell a signal
# ended may leave its programs behind.
end_lanes() {
  local index pids=()
  for index in "${!lane_pids[@]}"; do pids+=("-${lane_pids[$index]}"); done
  [ ${#pids[@]} -gt 0 ] || return 0
  kill -TERM -- "${pids[@]}" 2>/dev/null || return 0
  sleep 2
  kill -KILL -- "${pids[@]}" 2>/dev/null || true
}
# Prints, in order, each lane that has passed and has only printed lanes
# before it.
print_lanes() {
  while [ "$printed" -lt ${#lanes[@]} ] && [ -n "${lane_status[$printed]:-}" ]; do
    cat "build/lanes/$printed.log"
    [ ! -e "build/lanes/$printed.times" ] || mapfile -t -O ${#times[@]} times <"build/lanes/$printed.times"
    printed=$((printed + 1))
  done
}
# Runs every lane, slots at a time; a failed lane ends the others, and the
# run once every lane before it has been printed.
run_lanes() {
  local next=0 running=() index still
  printed=0
  rm -rf build/lanes
  mkdir -p build/lanes
  trap end_lanes EXIT
  while [ "$printed" -lt ${#lanes[@]} ]; do
    while [ ${#running[@]} -lt "$slots" ] && [ "$next" -lt ${#start_order[@]} ]; do
      start_lane "${start_order[$next]}"
      running+=("${lane_pids[${start_order[$next]}]}")
      next=$((next + 1))
    done
    wait_any "${running[@]}"
    for index in "${!lane_pids[@]}"; do
      [ "${lane_pids[$index]}" != "$ended_pid" ] || lane_status[$index]=$ended_status
    done
    still=()
    for index in "${running[@]}"; do [ "$index" = "$ended_pid" ] || still+=("$index"); done
    running=("${still[@]}")
    [ "$ended_status" = 0 ] || fail_lanes "$ended_pid"
    print_lanes
  done
}
# PID: the lane of PID failed. The others are ended; those that had passed
# are printed in order, then the failed one, and the run fails.
fail_lanes() {
  local index failed
  end_lanes
  for index in "${!lanes[@]}"; do
    if [ "${lane_pids[$index]:-}" = "$1" ]; then
      failed=$index
    elif [ "${lane_status[$index]:-}" = 0 ] && [ "$index" -ge "$printed" ]; then
      cat "build/lanes/$index.log"
    fi
  done
  cat "build/lanes/$failed.log"
  echo "FAILED: the lane of ${lanes[$failed]} (status ${lane_status[$failed]})$(
    [ ${#lanes[@]} -eq 1 ] || echo "; every other lane was ended")"
  exit 1
}

rm -rf build/results
times=()
machine_cpu
run_start_busy=$busy run_start_total=$total
[[ " ${stages[*]} " != *" release "* ]] || run_stage release
# The lanes' tests drive the programs with the release build's cli_test.
[ ${#lanes[@]} -eq 0 ] || [ -x build/release/cli_test ] || build release
run_lanes
all_passed "${stages[@]}"
install_done || exit 1
machine_cpu
echo "===== all stages passed or skipped: $SECONDS s in all, the cores" \
  "$(((busy - run_start_busy) * 100 / (total - run_start_total)))% busy"
printf '  %s\n' "${times[@]}"
echo "  the installs: CPU $((install_cpu / $(getconf CLK_TCK))) s first," \
  "$(($(cat build/install-deps.cpu) / $(getconf CLK_TCK))) s in the background"
# The last line names the skips that no stage expects but the user accepted.
accepted=$(cat build/results/*/.accepted 2>/dev/null || true)
[ -z "$accepted" ] ||
  echo "===== accepted by HEXCONV_ACCEPT_SKIPS, not expected here: $(paste -sd ';' <<<"$accepted" | sed 's/;/; /g')"
