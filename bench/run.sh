#!/usr/bin/env bash
# Benchmarks, in one run:
#  1. each encoder in memory (Google Benchmark), input bytes per second;
#  2. hexconv end to end against two tools that print nearly the same text
#     (xxd -p, basenc --base16) and against cat copying a file of the output's
#     size, which is the I/O floor: SIZE_MIB of random input, to a new file and
#     to /dev/null, then a 1 MiB file, where start-up counts.
# Each command runs several times under hyperfine; the tables give medians and
# ratios from this one run.
#
#   bash bench/run.sh [SIZE_MIB] [RUNS]     defaults: 1024 MiB, 5 runs
#
# Needs about 4.5 times SIZE_MIB of free disk in BENCH_DIR (default build/bench).
set -euo pipefail
cd "$(dirname "$0")/.."

size_mib=${1:-1024}
runs=${2:-5}
dir=${BENCH_DIR:-build/bench}

bash scripts/install-deps.sh hyperfine xxd coreutils time libbenchmark-dev
cmake -S . -B build/app -DCMAKE_BUILD_TYPE=Release -DHEXCONV_BUILD_TESTS=OFF \
  -DHEXCONV_BUILD_BENCHMARK=ON >/dev/null
cmake --build build/app -j "$(nproc)" >/dev/null
bin=$PWD/build/app/hexconv

echo "Encoders in memory (medians of 5):"
echo
echo "| encoder | input size | GB/s |"
echo "|---|---:|---:|"
build/app/encode_benchmark --benchmark_repetitions=5 \
  --benchmark_report_aggregates_only=true --benchmark_format=csv 2>/dev/null |
  awk -F, '$1 ~ /_median"$/ { split($1, part, "[/_]")
                              printf "| %s | %d KiB | %.1f |\n", part[2], part[3] / 1024, $6 / 1e9 }'
echo

mkdir -p "$dir"
cd "$dir"
# Every file is written in blocks of about 1 MiB (hexconv writes the floor
# files in 976 KiB blocks): the kernel caches a file written in small blocks in
# small pieces, which read about 40% slower, and the input and the floor must
# be alike.
dd if=/dev/urandom of=input.bin bs=1M count="$size_mib" iflag=fullblock status=none
dd if=input.bin of=small.bin bs=1M count=1 status=none
"$bin" input.bin floor.hex  # the floor copies a file as large as the output
"$bin" small.bin small-floor.hex
# Let the files just written reach the disk first: writeback running during
# the first timed runs slowed them by half.
sync

# time_group NAME RUNS WARMUP COMMAND...: medians (s) into NAME.csv, one row
# per command; each COMMAND is "label|shell command".
time_group() {
  local name=$1 group_runs=$2 warmup=$3
  shift 3
  local args=()
  for cmd in "$@"; do args+=(--command-name "${cmd%%|*}" "${cmd#*|}"); done
  hyperfine --style basic --warmup "$warmup" --runs "$group_runs" --prepare 'rm -f out.hex' \
    --export-csv "$name.csv" "${args[@]}" >"$name.log" 2>&1
}

# xxd needs about ten seconds per GiB: three runs are enough to see it.
for target in file null; do
  if [ $target = file ]; then out=out.hex; else out=/dev/null; fi
  time_group "$target" "$runs" 1 \
    "hexconv|$bin input.bin $out" \
    "basenc|basenc --base16 -w 60 input.bin > $out" \
    "cat (floor)|cat floor.hex > $out"
  time_group "$target-xxd" 3 1 "xxd|xxd -p -u -c 30 input.bin > $out"
done
time_group small 200 20 \
  "hexconv|$bin small.bin out.hex" \
  "basenc|basenc --base16 -w 60 small.bin > out.hex" \
  "cat (floor)|cat small-floor.hex > out.hex" \
  "xxd|xxd -p -u -c 30 small.bin > out.hex"
rm -f out.hex

peak_kib=$(/usr/bin/time -f %M "$bin" input.bin /dev/null 2>&1)

echo
echo "input: $size_mib MiB of random bytes; output: $(stat -c %s floor.hex) bytes; medians of $runs runs (xxd: 3)"
echo
for target in file null small; do
  case $target in
    file) echo "To a new file:" ;;
    null) echo "To /dev/null:" ;;
    small) echo "1 MiB to a new file (medians of 200 runs):" ;;
  esac
  echo
  echo "| command | median (s) | x floor | x hexconv |"
  echo "|---|---:|---:|---:|"
  tail -q -n +2 "$target.csv" $([ $target = small ] || echo "$target-xxd.csv") | awk -F, '
    { name[NR] = $1; median[NR] = $4; if ($1 == "hexconv") h = $4; if ($1 ~ /^cat/) f = $4 }
    END { for (i = 1; i <= NR; i++)
            printf "| %s | %.4f | %.2f | %.2f |\n", name[i], median[i], median[i] / f, median[i] / h }'
  echo
done
echo "hexconv peak memory: $((peak_kib / 1024)) MiB ($peak_kib KiB)"
