# The helpers that scripts/test.sh and its stages (scripts/stages/*.sh) share:
# the background install, builds, test runs and their results, and the
# Windows tests. Sourced by scripts/test.sh, in the project's folder.

# STAGE ...: installs the stages' packages. First, in the foreground, every
# installed package that installing them would upgrade (the C library, where
# wine32:i386 needs a newer one): no build may link a library that changes
# under it. Then the compilers and build tools every stage needs (a new
# machine has them); and each stage's own packages, all new to the machine, in
# the background, one stage's after another in the order given (dpkg takes
# one at a time). Each stage waits, where its own packages are not all in
# yet, until they are (packages_of); a failed install fails the run with its
# log.
start_installs() {
  local stage list all=()
  deps_log=build/install-deps.log deps_status=build/install-deps.status
  export HEXCONV_APT_UPDATED=$PWD/build/install-deps.updated
  rm -f "$deps_log" "$deps_status" "$HEXCONV_APT_UPDATED" build/install-deps.cpu
  for stage in "$@"; do
    read -r -a list <<<"${packages[$stage]:-}"
    all+=("${list[@]}")
  done
  local cpu
  shell_cpu
  install_cpu=$cpu
  bash scripts/install-deps.sh --upgrade-first "${all[@]}"
  bash scripts/install-deps.sh
  shell_cpu
  install_cpu=$((cpu - install_cpu))
  (
    status=0
    for stage in "$@"; do
      read -r -a list <<<"${packages[$stage]:-}"
      bash scripts/install-deps.sh --no-upgrade "${list[@]}" || { status=$?; break; }
    done
    shell_cpu
    echo "$cpu" >build/install-deps.cpu
    echo $status >"$deps_status"
  ) >"$deps_log" 2>&1 </dev/null &
  deps_pid=$!
}

# Each named package that is not installed.
missing_packages() {
  local pkg
  for pkg in "$@"; do
    dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q 'install ok installed' || echo -n "$pkg "
  done
}

# STAGE: returns once its packages are installed; fails the run with the log
# of the background install where that ended without them.
packages_of() {
  local list missing said=
  read -r -a list <<<"${packages[$1]:-}"
  local ended
  # Whether the install had ended is read before the packages are: one that
  # ends between the two is looked at again.
  while ended=$([ -e "$deps_status" ] && echo 1); missing=$(missing_packages "${list[@]}"); [ -n "$missing" ]; do
    if [ -n "$ended" ]; then
      echo "$1 lacks packages: $missing(the install ended with status $(cat "$deps_status")):"
      cat "$deps_log"
      exit 1
    fi
    # An installer gone without its status (killed, its shell lost) has ended too.
    if ! kill -0 "$deps_pid" 2>/dev/null && [ ! -e "$deps_status" ]; then
      echo "$1 lacks packages: $missing(the install ended without a status):"
      cat "$deps_log"
      exit 1
    fi
    [ -n "$said" ] || echo "waiting for the background install of: $missing"
    said=1
    sleep 1
  done
}

# Whatever ends the run ends all of its work. Every program the run starts
# carries HEXCONV_RUN=ID in its environment (its Wine server and services
# too, which leave the process tree and its process groups), and each stage's
# also HEXCONV_STAGE=ID/STAGE. Once a stage's shell has ended, however, its
# programs are ended (run_stage); once this shell has, a watcher outside the
# run ends the run's (watch_run), kill -9 included. The background install,
# started before, carries neither: dpkg is left to finish.

# VAR=VALUE: ends every process whose environment holds VAR=VALUE (as a fixed
# string) but this shell, and looks again until two looks half a second apart
# find none: a shell of the run may start a program between two looks, but
# not once its own programs are gone (it fails with them).
end_processes_with() {
  local environ pid quiet=0
  while [ $quiet -lt 2 ]; do
    quiet=$((quiet + 1))
    for environ in $(grep -lsxzF "$1" /proc/[0-9]*/environ); do
      pid=${environ#/proc/}
      pid=${pid%/environ}
      [ "$pid" = $$ ] || [ "$pid" = "$BASHPID" ] || { kill -9 "$pid" 2>/dev/null && quiet=0; }
    done
    sleep 0.5
  done
}

# Marks the run's programs and starts the watcher, in a session of its own
# (a Ctrl-C to the run does not reach it) and without the mark, that ends
# them once this shell is gone.
watch_run() {
  HEXCONV_RUN=$$.$(date +%s%N)
  export HEXCONV_RUN
  # shellcheck disable=SC2016 # expanded by the watcher
  env -u HEXCONV_RUN setsid bash -c 'source scripts/test-lib.sh
    while [[ $(cat "/proc/$1/stat" 2>/dev/null) == *") "[^Z]* ]]; do sleep 1; done
    end_processes_with "HEXCONV_RUN=$2"' _ $$ "$HEXCONV_RUN" </dev/null >/dev/null 2>&1 &
}

# At the end: the background install too must have succeeded.
install_done() {
  wait "$deps_pid" || true
  [ "$(cat "$deps_status" 2>/dev/null)" = 0 ] && return
  echo "the background install failed:"
  cat "$deps_log"
  exit 1
}

jobs=$(nproc 2>/dev/null || echo 2)
export CTEST_PARALLEL_LEVEL=$jobs

# Sets cpu to the CPU time (user and system) of this shell and of the
# processes it has waited for, in clock ticks; read with no subshell.
shell_cpu() {
  local stat fields
  read -r stat </proc/$BASHPID/stat
  read -r -a fields <<<"${stat##*) }"
  cpu=$((fields[11] + fields[12] + fields[13] + fields[14]))
}

# Each cmake --build adds the CPU time that it took to $HEXCONV_BUILD_CPU,
# where set: each stage says how much of its CPU went into compiling.
cmake() {
  [ "${1:-}" = --build ] && [ -n "${HEXCONV_BUILD_CPU:-}" ] || {
    command cmake "$@"
    return
  }
  local cpu before status=0
  shell_cpu
  before=$cpu
  command cmake "$@" || status=$?
  shell_cpu
  echo $((cpu - before)) >>"$HEXCONV_BUILD_CPU"
  return $status
}

# Configures and builds a preset (each builds in build/<preset>).
build() {
  cmake --preset "$1" >/dev/null
  cmake --build --preset "$1" -j "$jobs"
}

# The command-line tests run whole, outside ctest, for a binary of another
# system: each run of a program has its own limit inside, and all have this.
cli_seconds=1200

# Every run leaves its results in the stage's folder, $HEXCONV_RESULTS, in
# the forms that scripts/check-results.py reads when the stage ends (its
# opening comment says which and what fails them).

# The name of a run's results, from its log's path: build/x/cli_test.log is x-cli_test.
results_name() {
  local name=${1#build/}
  name=${name%.log}
  name=${name//\//-}
  echo "${name//./_}"
}

# NAME COMMAND ...: the tests that a gtest command selects, as its reports
# name them, in $HEXCONV_RESULTS/NAME.expected.
list_tests() {
  local name=$1
  shift
  "$@" --gtest_list_tests | awk '/^[^ ]/ { suite = $1; next } /^  / { print suite $1 }' \
    >"$HEXCONV_RESULTS/$name.expected"
}

# NAME COMMAND ...: a gtest program's tests, run in one process.
gtest_run() {
  local name=$1
  shift
  list_tests "$name" "$@"
  "$@" --gtest_output="xml:$HEXCONV_RESULTS/$name.0.xml"
}

# NAME DIR ARG ...: ctest on the build in DIR, its results kept: ctest's
# JUnit; every test the build holds, listed with no filter, and every test
# of its gtest programs, for what ran to be checked against; and each gtest
# test's own report and exit status (tests/gtest_status.sh; a cross-built
# program's report, run whole, is written in DIR/gtest-reports).
ctest_run() {
  local name=$1 dir=$2 status=0 program tests
  local reports=$HEXCONV_RESULTS/$name.reports
  shift 2
  rm -rf "$reports" "$dir/gtest-reports"
  mkdir -p "$reports"
  ctest --test-dir "$dir" --show-only=json-v1 >"$HEXCONV_RESULTS/$name.ctest.json"
  tests=$(python3 -c 'import json, sys
print("\n".join(test["name"] for test in json.load(open(sys.argv[1]))["tests"]))' \
    "$HEXCONV_RESULTS/$name.ctest.json")
  # A test program that is no test of its own under ctest is found test by test.
  for program in "$dir"/*_test; do
    [ -x "$program" ] && ! grep -qxF "${program##*/}" <<<"$tests" || continue
    "$program" --gtest_list_tests | awk '/^[^ ]/ { suite = $1; next } /^  / { print suite $1 }'
  done >"$HEXCONV_RESULTS/$name.gtest-list"
  # A whole program (a cross build's, through its emulator) is judged by its
  # own report: its tests, listed by the same command without the caller's
  # GTEST_ variables, in NAME.reports/TEST.list, are what the report must hold.
  python3 - "$HEXCONV_RESULTS/$name.ctest.json" "$reports" <<'EOF'
import json, os, subprocess, sys
env = {k: v for k, v in os.environ.items() if not k.startswith("GTEST_")}
for test in json.load(open(sys.argv[1]))["tests"]:
    props = {p["name"]: p["value"] for p in test.get("properties", [])}
    values = props.get("ENVIRONMENT", [])
    if not any(v.startswith("GTEST_OUTPUT=") for v in (values if isinstance(values, list) else [values])):
        continue
    run = subprocess.run(test["command"] + ["--gtest_list_tests"], env=env, text=True,
                         stdout=subprocess.PIPE, cwd=props.get("WORKING_DIRECTORY"))
    if run.returncode != 0:
        continue  # no list: scripts/check-results.py says so
    suite, names = "", []
    for line in run.stdout.splitlines():
        if line.startswith("  ") and line.split():
            names.append(suite + line.split()[0])
        elif line.split():
            suite = line.split()[0]
    with open(os.path.join(sys.argv[2], test["name"] + ".list"), "w") as out:
        out.write("".join(name + "\n" for name in names))
EOF
  HEXCONV_GTEST_REPORTS=$reports ctest "$@" --output-junit "$HEXCONV_RESULTS/$name.junit.xml" ||
    status=$?
  if [ -d "$dir/gtest-reports" ]; then mv "$dir/gtest-reports"/* "$reports/" 2>/dev/null || true; fi
  return $status
}

# NAME COMMAND ...: a check that is not a test program's (a package's
# contents, a build's bytes): NAME.passed where it passes, NAME.failed and
# its status where it fails.
check() {
  local name=$1 status=0
  shift
  "$@" || status=$?
  if [ $status -eq 0 ]; then
    touch "$HEXCONV_RESULTS/$name.passed"
  else
    echo "$status" >"$HEXCONV_RESULTS/$name.failed"
  fi
  return $status
}

# NAME REASON: a run that cannot be made here, and why.
skip_run() {
  echo "$2" >"$HEXCONV_RESULTS/$1.skipped"
  echo "skipped: $1: $2"
}

# LOG COMMAND ...: runs a cli_test command as 8 gtest shards of its tests
# (GTEST_TOTAL_SHARDS), two at a time (four where the machine has 8 cores or
# more: several stages run beside one another there), the next starting as
# one ends, so that the cores stay busy to the end though one test may take
# most of a run (the 4 GiB streams). Each shard has its own log, LOG.0 to LOG.7; all are shown,
# and a failed shard, named, fails the command. Each test has a folder of its
# own, so shards running at once do not meet.
in_shards() {
  local log=$1 index failed=() name
  shift
  name=$(results_name "$log")
  rm -f "$log".* "$HEXCONV_RESULTS/$name".*
  list_tests "$name" "$@"
  local at_once=2
  [ "$(nproc)" -lt 8 ] || at_once=4
  seq 0 7 | xargs -P $at_once -I{} bash -c 'run_shard 8 "$@"' _ {} "$log" "$name" "$@" || true
  for index in {0..7}; do
    cat "$log.$index"
    [ "$(cat "$log.$index.status" 2>/dev/null)" = 0 ] ||
      failed+=("shard $index of 8 failed ($(cat "$log.$index.status" 2>/dev/null || echo 'did not run')): $log.$index")
  done
  [ ${#failed[@]} -eq 0 ] && return
  printf '%s\n' "${failed[@]}"
  return 1
}
# TOTAL INDEX LOG NAME COMMAND ...: one shard, its output in LOG.INDEX, its
# exit status in LOG.INDEX.status and its report in NAME.INDEX.xml.
run_shard() {
  local total=$1 index=$2 log=$3 name=$4 status=0
  shift 4
  GTEST_TOTAL_SHARDS=$total GTEST_SHARD_INDEX=$index \
    GTEST_OUTPUT="xml:$HEXCONV_RESULTS/$name.$index.xml" "$@" >"$log.$index" 2>&1 </dev/null ||
    status=$?
  echo $status >"$log.$index.status"
}
export -f in_shards run_shard results_name list_tests gtest_run ctest_run check skip_run

# COMMAND ...: the parts of a stage (each a function and its words, as one
# string), run side by side, as many at once as the machine has pairs of
# cores (on two, one after another). Each part runs with set -e, its output
# in a log of its own; the logs are printed whole, in the order given, once
# every part has ended, and a failed part, named, fails the stage. A part may
# have parts of its own.
side_by_side() {
  local most=$((jobs / 2)) running=() status index failed=() part pids=() still
  local -A ended=()
  local dir
  [ $most -ge 1 ] || most=1
  mkdir -p build/parts
  dir=$(mktemp -d "$PWD/build/parts/${HEXCONV_RESULTS##*/}.XXXXXX")
  for part in "$@" ""; do
    # Room for the next part, or at the end every part ended.
    while [ ${#running[@]} -ge $most ] || { [ -z "$part" ] && [ ${#running[@]} -gt 0 ]; }; do
      wait_any "${running[@]}"
      ended[$ended_pid]=$ended_status
      still=()
      for index in "${running[@]}"; do [ "$index" = "$ended_pid" ] || still+=("$index"); done
      running=("${still[@]}")
    done
    [ -n "$part" ] || break
    (eval "$part") >"$dir/${#pids[@]}.log" 2>&1 </dev/null &
    pids+=($!)
    running+=($!)
  done
  for index in "${!pids[@]}"; do
    status=${ended[${pids[$index]}]}
    cat "$dir/$index.log"
    [ $status -eq 0 ] || failed+=("${*:index+1:1} (status $status)")
  done
  rm -rf "$dir"
  [ ${#failed[@]} -eq 0 ] && return
  printf 'failed: %s\n' "${failed[@]}"
  return 1
}

# PRESET GENERATOR: the programs built again from the preset in another folder,
# and later, packs to the same bytes as the preset's own build did.
packs_the_same() {
  local again=build/again-$1
  rm -rf "$again"
  cmake --preset "$1" -B "$again" -DHEXCONV_BUILD_TESTS=OFF >/dev/null
  cmake --build "$again" -j "$jobs" >/dev/null
  (cd "$again" && cpack -G "$2" >/dev/null)
  check "again-$1" bash tests/package_test.sh same "build/$1" "$again"
}

# Every test of a Windows build under Wine: the kernels' tests through the
# preset's emulator, and the native command-line tests driving its programs.
windows_tests() {
  bash scripts/wine.sh "$1" "build/$1/wine-prefix" bash -c "set -e
    ctest_run $1 build/$1 --preset $1
    HEXCONV_BIN=\$PWD/build/$1/hexconv.exe HEXCONV_RUNNER=\$HEXCONV_WINE in_shards build/$1/cli_test.log \
      timeout -k 10 $cli_seconds build/release/cli_test --gtest_brief=1"
}

# Sets busy and total to the machine's CPU time so far, in clock ticks:
# all cores', busy and in all.
# Sets busy and total to the CPU time so far of the cores this run may use
# (all of the machine's, or those taskset left it), in clock ticks.
machine_cpu() {
  local cpu user nice system idle iowait irq softirq steal allowed range
  allowed=" "
  for range in $(sed -n 's/^Cpus_allowed_list:\s*//p' /proc/self/status | tr ',' ' '); do
    allowed+="$(seq -s ' ' "${range%-*}" "${range#*-}") "
  done
  busy=0 total=0
  while read -r cpu user nice system idle iowait irq softirq steal _; do
    [[ $cpu == cpu[0-9]* ]] && [[ $allowed == *" ${cpu#cpu} "* ]] || continue
    busy=$((busy + user + nice + system + irq + softirq + steal))
    total=$((total + user + nice + system + irq + softirq + steal + idle + iowait))
  done </proc/stat
}

# PID ...: waits for one of these children to end; sets ended_pid to it and
# ended_status to its exit status. A child that a signal ended may have left
# the shell's table of jobs, where wait -n no longer finds it (it says "no
# such job"): it is waited for by its pid, which still gives its status.
wait_any() {
  local pid
  while :; do
    ended_pid= ended_status=0
    wait -n -p ended_pid "$@" 2>/dev/null || ended_status=$?
    [ -z "${ended_pid:-}" ] || return 0
    for pid in "$@"; do
      kill -0 "$pid" 2>/dev/null && continue
      ended_pid=$pid
      wait "$pid" || ended_status=$?
      return 0
    done
  done
}

# STAGE: fails the run unless the stage's results show each of its runs
# (runs[STAGE]) there, each test run once and passed or skipped, no check
# failed, and every skip expected (skips[STAGE]) or accepted by
# HEXCONV_ACCEPT_SKIPS; a skipped stage has no runs, and its skip too must
# be expected or accepted.
check_results() {
  local expect=${runs[$1]}
  [ ! -e "build/results/$1/.skipped" ] || expect=
  python3 scripts/check-results.py "build/results/$1" --expect "$expect" --skips "${skips[$1]:-}" ||
    exit 1
}

# STAGE: runs a stage once its packages are in, checks its results, and adds
# its time, and how busy the cores were meanwhile, to times (and to the file
# $stage_times_file, where set). The stage runs in a process of its own with
# set -e, whose status is read here: a failed command ends it, and the run,
# whatever this shell's own options. A stage that skips itself says why in
# build/results/STAGE/.skipped; one that passes leaves .passed there.
run_stage() {
  local stage=$1 start=$SECONDS line busy total busy0 total0 status=0 skipped
  echo "===== $stage"
  export HEXCONV_RESULTS=$PWD/build/results/$stage
  rm -rf "$HEXCONV_RESULTS"
  mkdir -p "$HEXCONV_RESULTS"
  machine_cpu
  busy0=$busy total0=$total
  [ "$stage" = release ] || packages_of "$stage"
  mkdir -p build/cpu
  rm -f "build/cpu/$stage"*
  (
    set -e
    export HEXCONV_STAGE=$HEXCONV_RUN/$stage
    HEXCONV_BUILD_CPU=$PWD/build/cpu/$stage.build
    skipped=
    "stage_$stage"
    [ -z "$skipped" ] || echo "$skipped" >"$HEXCONV_RESULTS/.skipped"
    shell_cpu
    echo "$cpu" >"build/cpu/$stage"
  ) &
  wait $! || status=$?
  end_processes_with "HEXCONV_STAGE=$HEXCONV_RUN/$stage"
  if [ $status -ne 0 ]; then
    echo "FAILED: the $stage stage (status $status)"
    exit 1
  fi
  check_results "$stage" || exit 1
  touch "$HEXCONV_RESULTS/.passed"
  machine_cpu
  skipped=$(cat "$HEXCONV_RESULTS/.skipped" 2>/dev/null || true)
  if [ -n "$skipped" ]; then
    echo "SKIPPED: $stage: $skipped"
    line="$stage skipped: $skipped"
  else
    line="$stage $((SECONDS - start)) s, the cores $(((busy - busy0) * 100 / (total - total0 + 1)))% busy"
  fi
  line+=", $(stage_cpu "$stage")"
  times+=("$line")
  [ -z "${stage_times_file:-}" ] || echo "$line" >>"$stage_times_file"
}

# STAGE: the CPU time (user and system) of what the stage ran, and how much
# of it compiling took (every cmake --build); the rest is tests and checks.
stage_cpu() {
  local ticks building=0 n
  ticks=$(getconf CLK_TCK)
  [ ! -e "build/cpu/$1.build" ] || while read -r n; do building=$((building + n)); done <"build/cpu/$1.build"
  echo "CPU $(($(cat "build/cpu/$1") / ticks)) s: building $((building / ticks)) s," \
    "the rest $((($(cat "build/cpu/$1") - building) / ticks)) s"
}

# STAGE ...: fails the run unless each stage passed (its .passed), whatever
# ran or did not.
all_passed() {
  local stage
  for stage in "$@"; do
    [ -e "build/results/$stage/.passed" ] || { echo "FAILED: the $stage stage did not pass"; exit 1; }
  done
}
