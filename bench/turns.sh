#!/usr/bin/env bash
# Times shell commands in turns: each round runs every command once, one after
# another, so that a machine that slows down or speeds up for a while (another
# job, the page cache, the CPU's clock) weighs on all of them alike, where
# hyperfine runs all of one command's runs before the next command's. Each
# command is started through sh -c, as hyperfine starts it; outputs are left
# in place between runs. Prints each command's median wall time.
#
#   bash bench/turns.sh ROUNDS COMMAND...
#
# The figures in bench/README.md that were taken in turns came from it, run in
# the folder that bench/ab.sh leaves (build/bench-ab: A/ and B/ hold the two
# builds' programs beside input.bin, text.hex and small.bin), e.g.
#   cd build/bench-ab && bash ../../bench/turns.sh 21 \
#     'A/hexconv input.bin /dev/stdout | cat >/dev/null' \
#     'B/hexconv input.bin /dev/stdout | cat >/dev/null' 'cat text.hex | cat >/dev/null'
set -euo pipefail
rounds=${1:?usage: bash bench/turns.sh ROUNDS COMMAND...}
shift
[ $# -gt 0 ] || { echo "usage: bash bench/turns.sh ROUNDS COMMAND..."; exit 2; }

python3 - "$rounds" "$@" <<'EOF'
import statistics, subprocess, sys, time

rounds, commands = int(sys.argv[1]), sys.argv[2:]
times = {c: [] for c in commands}
for _ in range(rounds):
    for c in commands:
        start = time.perf_counter()
        subprocess.run(["sh", "-c", c], check=True)
        times[c].append(time.perf_counter() - start)
print(f"medians of {rounds} rounds, each command once a round, in this order")
print("| command | median (ms) |")
print("|---|---:|")
for c in commands:
    print(f"| `{c}` | {statistics.median(times[c]) * 1000:.1f} |")
EOF
