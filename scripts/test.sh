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
# The machine's two cores are kept busy in two lanes: the Windows stages
# (windows, then win32) run in a lane of their own, beside the rest in their
# order, started once the whole release stage, its tests included, has passed
# (at once where release is not run: they need its cli_test, built first);
# the lane's output follows the rest.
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
stages=("${@:-${all_stages[@]}}")
for stage in "${stages[@]}"; do
  [[ " ${all_stages[*]} " == *" $stage "* ]] || { echo "unknown stage: $stage"; exit 2; }
done

mkdir -p build
# The Windows lane's packages right after release's, so that it starts early.
install_order=()
for stage in release windows win32 "${stages[@]}"; do
  [[ " ${stages[*]} " == *" $stage "* ]] && [[ " ${install_order[*]} " != *" $stage "* ]] &&
    install_order+=("$stage")
done
start_installs "${install_order[@]}"
watch_run

# The Windows lane: windows and win32, where chosen, in a lane of their own.
lane=() rest=()
for stage in "${stages[@]}"; do
  case $stage in
  windows | win32) lane+=("$stage") ;;
  *) rest+=("$stage") ;;
  esac
done
# The lane's stages, one after another, each timed and checked as in the
# main loop; its output in build/lane.log, its times in build/lane.times.
run_lane() {
  local stage stage_times_file=build/lane.times
  for stage in "$@"; do
    run_stage "$stage"
  done
}
# The lane is a process group of its own, ended with the run however that ends.
start_lane() {
  [ ${#lane[@]} -gt 0 ] && [ -z "${lane_pid:-}" ] || return 0
  # The lane's tests drive the programs with the release build's cli_test.
  [ -x build/release/cli_test ] || build release
  rm -f build/lane.times
  set -m
  (run_lane "${lane[@]}") >build/lane.log 2>&1 </dev/null &
  lane_pid=$!
  set +m
  trap end_lane EXIT
}
end_lane() {
  kill -TERM -- "-$lane_pid" 2>/dev/null || return 0
  sleep 2
  kill -KILL -- "-$lane_pid" 2>/dev/null || true
}
finish_lane() {
  [ -n "${lane_pid:-}" ] || return 0
  local status=0
  wait "$lane_pid" || status=$?
  echo "===== the Windows lane (${lane[*]}), run beside the rest:"
  cat build/lane.log
  [ $status -eq 0 ] || { echo "FAILED: the Windows lane ($status)"; exit 1; }
  [ ! -e build/lane.times ] || mapfile -t -O ${#times[@]} times <build/lane.times
}

rm -rf build/results
times=()
machine_cpu
run_start_busy=$busy run_start_total=$total
[ "${rest[0]:-}" = release ] || start_lane
for stage in "${rest[@]}"; do
  run_stage "$stage"
  start_lane
done
start_lane
finish_lane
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
