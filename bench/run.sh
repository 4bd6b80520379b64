#!/usr/bin/env bash
# Benchmarks, in one run:
#  1. each encoder and decoder in memory (Google Benchmark), bytes per second
#     (input bytes for encoders, text bytes for decoders);
#  2. hexconv end to end against two tools that print nearly the same text
#     (xxd -p, basenc --base16) and against cat copying a file of the output's
#     size, which is the I/O floor: SIZE_MIB of random input, to a new file and
#     to /dev/null, then a 1 MiB file, where start-up counts;
#  3. unhexconv turning hexconv's text of that input back into the bytes, to a
#     new file, against xxd -r -p and basenc --base16 -d, and against the
#     floor: cat reading the text to /dev/null plus cat writing a file of the
#     bytes to a new file (one pass can do no less than both).
# Each command runs several times under hyperfine; the tables give medians and
# ratios from this one run.
#
#   bash bench/run.sh [SIZE_MIB] [RUNS]     defaults: 1024 MiB, 5 runs
#
# Needs about 5.5 times SIZE_MIB of free disk in BENCH_DIR (default build/bench).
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
unbin=$PWD/build/app/unhexconv

echo "Encoders and decoders in memory (medians of 5):"
echo
echo "| kernel | bytes in | GB/s of input |"
echo "|---|---:|---:|"
build/app/encode_benchmark --benchmark_repetitions=5 \
  --benchmark_report_aggregates_only=true --benchmark_format=csv 2>/dev/null |
  awk -F, '$1 ~ /_median"$/ { split($1, part, "[/_]"); sub(/^"/, "", part[1])
                              printf "| %s %s | %d KiB | %.1f |\n", tolower(part[1]), part[2],
                                     part[3] / 1024, $6 / 1e9 }'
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
  hyperfine --style basic --warmup "$warmup" --runs "$group_runs" --prepare 'rm -f out.hex out.bin' \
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

# Decoding. floor.hex is hexconv's text of input.bin; cat writes the bytes.
time_group decode "$runs" 1 \
  "unhexconv|$unbin floor.hex out.bin" \
  "basenc|basenc --base16 -d floor.hex > out.bin" \
  "cat text to /dev/null|cat floor.hex > /dev/null" \
  "cat bytes to a file|cat input.bin > out.bin"
# xxd -r needs about 20 s per GiB of text.
hyperfine --style basic --warmup 1 --runs 3 --prepare 'rm -f out.bin' --export-csv decode-xxd.csv \
  --command-name xxd "xxd -r -p floor.hex > out.bin" >decode-xxd.log 2>&1
"$unbin" floor.hex out.bin && cmp out.bin input.bin  # and exact
rm -f out.bin

peak_kib=$(/usr/bin/time -f %M "$bin" input.bin /dev/null 2>&1)
unpeak_kib=$(/usr/bin/time -f %M "$unbin" floor.hex /dev/null 2>&1)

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
echo "Decoding hexconv's text of the input to a new file (medians of $runs runs; xxd: 3); the"
echo "floor is the two cat runs added up:"
echo
echo "| command | median (s) | x floor | x unhexconv |"
echo "|---|---:|---:|---:|"
tail -q -n +2 decode.csv decode-xxd.csv | awk -F, '
  { name[NR] = $1; median[NR] = $4; if ($1 == "unhexconv") u = $4; if ($1 ~ /^cat/) f += $4 }
  END { for (i = 1; i <= NR; i++)
          if (name[i] !~ /^cat/)
            printf "| %s | %.4f | %.2f | %.2f |\n", name[i], median[i], median[i] / f, median[i] / u
        printf "| floor (cat + cat) | %.4f | 1.00 | %.2f |\n", f, f / u
        for (i = 1; i <= NR; i++)
          if (name[i] ~ /^cat/) printf "| %s | %.4f | | |\n", name[i], median[i] }'
echo
awk -v kib="$peak_kib" 'BEGIN { printf "hexconv peak memory: %.1f MiB (%d KiB)\n", kib / 1024, kib }'
awk -v kib="$unpeak_kib" 'BEGIN { printf "unhexconv peak memory: %.1f MiB (%d KiB)\n", kib / 1024, kib }'
