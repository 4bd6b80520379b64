#!/usr/bin/env bash
# Both programs of this tree (B) against those of another build (A), one
# hyperfine run per row, medians; every output compared with cmp against the
# expected one first. hyperfine runs all of one command's runs before the
# next command's: where a row varies from run to run, time it in turns with
# bench/turns.sh (bench/README.md).
#  - SIZE_MIB of random bytes (and their text) to a new file, to /dev/null,
#    into a pipe, and on one CPU; beside them the write alone: dd bs=1M
#    copying a file of the output's size, less dd reading it;
#  - through pipes as a shell makes them (64 KiB): cat feeding each program
#    on /dev/stdin, hexconv into unhexconv, and cat pushing the text through
#    one pipe into another cat, the floor a user compares with;
#  - a 3-byte and a 1 MiB file, many runs;
#  - 4.5 GiB of zeros through a pipe, hexconv into unhexconv;
#  - text whose lines change length every line (34 MB of lines of 0 to 100
#    digits), also against xxd -r -p and basenc -d;
#  - the peak memory of each program.
#
#   bash bench/ab.sh A_DIR [SIZE_MIB] [RUNS]    defaults: 256 MiB, 11 runs
#
# A_DIR holds A's hexconv and unhexconv, e.g. a build of 1.2.0 (commit fff9a27):
#   git worktree add /tmp/v1.2.0 fff9a27 && cmake -S /tmp/v1.2.0 -B /tmp/v1.2.0/build \
#     -DCMAKE_BUILD_TYPE=Release -DHEXCONV_BUILD_TESTS=OFF && cmake --build /tmp/v1.2.0/build
#   bash bench/ab.sh /tmp/v1.2.0/build
# Needs about 8 times SIZE_MIB of free disk in BENCH_DIR (default build/bench-ab).
set -euo pipefail
cd "$(dirname "$0")/.."

a_from=$(cd "${1:?usage: bash bench/ab.sh A_DIR [SIZE_MIB] [RUNS]}" && pwd)
size_mib=${2:-256}
runs=${3:-11}
dir=${BENCH_DIR:-build/bench-ab}

bash scripts/install-deps.sh hyperfine xxd coreutils time python3
cmake -S . -B build/app -DCMAKE_BUILD_TYPE=Release -DHEXCONV_BUILD_TESTS=OFF >/dev/null
cmake --build build/app -j "$(nproc)" >/dev/null
b_from=$PWD/build/app

mkdir -p "$dir"
cd "$dir"
# Both builds' programs are copied side by side: a program just written by the
# linker sits in the page cache in small pieces, and starts about 0.3 ms
# slower than a copy of itself, which would swamp the small files' rows.
a_dir=$PWD/A b_dir=$PWD/B
mkdir -p A B
cp "$a_from/hexconv" "$a_from/unhexconv" A/
cp "$b_from/hexconv" "$b_from/unhexconv" B/
dd if=/dev/urandom of=input.bin bs=1M count="$size_mib" iflag=fullblock status=none
"$b_dir/hexconv" input.bin text.hex
printf abc >tiny.bin
"$b_dir/hexconv" tiny.bin tiny.hex
dd if=input.bin of=small.bin bs=1M count=1 status=none
"$b_dir/hexconv" small.bin small.hex
truncate -s $(((9 << 29) + 13)) zeros.bin
# Lines of 0 to 100 digits, every line a different length from the one before.
python3 - <<'EOF'
import random
random.seed(21)
lines, size, last = [], 0, -1
while size < 34_000_000:
    n = last
    while n == last:
        n = 2 * random.randint(0, 50)
    last = n
    line = random.randbytes(n // 2).hex().upper()
    lines.append(line)
    size += n + 1
open("mixed.hex", "w").write("\n".join(lines) + "\n")
open("mixed.bin", "wb").write(bytes.fromhex("".join(lines)))
EOF
sync

# Each program of each build gives the expected bytes.
for build in "$a_dir" "$b_dir"; do
  "$build/hexconv" input.bin out.hex && cmp out.hex text.hex
  "$build/unhexconv" text.hex out.bin && cmp out.bin input.bin
  "$build/unhexconv" mixed.hex out.bin && cmp out.bin mixed.bin
  "$build/hexconv" zeros.bin /dev/stdout | "$build/unhexconv" /dev/stdin /dev/stdout | cmp - zeros.bin
done
xxd -r -p mixed.hex | cmp - mixed.bin
basenc --base16 -d mixed.hex | cmp - mixed.bin
rm -f out.hex out.bin

# row NAME RUNS COMMAND-TEMPLATE...: each template's {} becomes A's and B's
# folder in turn; medians into NAME.csv.
row() {
  local name=$1 row_runs=$2
  shift 2
  local args=() cmd
  for cmd in "$@"; do
    args+=(--command-name "A ${cmd%%|*}" "${cmd#*|}")
    args[${#args[@]} - 1]=${args[${#args[@]} - 1]//\{\}/$a_dir}
    args+=(--command-name "B ${cmd%%|*}" "${cmd#*|}")
    args[${#args[@]} - 1]=${args[${#args[@]} - 1]//\{\}/$b_dir}
  done
  hyperfine --style basic --warmup 2 --runs "$row_runs" --prepare 'rm -f out.hex out.bin' \
    --export-csv "$name.csv" "${args[@]}" >"$name.log" 2>&1
}
# floor NAME COMMAND...: commands that are no build's, timed alike.
floor() {
  local name=$1
  shift
  hyperfine --style basic --warmup 2 --runs "$runs" --prepare 'rm -f out.hex out.bin' \
    --export-csv "$name.csv" "$@" >"$name.log" 2>&1
}

row encode-file "$runs" "hexconv|{}/hexconv input.bin out.hex"
row decode-file "$runs" "unhexconv|{}/unhexconv text.hex out.bin"
floor write "dd if=text.hex of=out.hex bs=1M status=none" "dd if=text.hex of=/dev/null bs=1M status=none" \
  "dd if=input.bin of=out.bin bs=1M status=none" "dd if=input.bin of=/dev/null bs=1M status=none"
row null "$runs" "hexconv|{}/hexconv input.bin /dev/null" "unhexconv|{}/unhexconv text.hex /dev/null"
row pipe "$runs" "hexconv|{}/hexconv input.bin /dev/stdout | cat >/dev/null" \
  "unhexconv|{}/unhexconv text.hex /dev/stdout | cat >/dev/null"
row pipe-in "$runs" "hexconv from a pipe to a file|cat input.bin | {}/hexconv /dev/stdin out.hex" \
  "hexconv from a pipe to /dev/null|cat input.bin | {}/hexconv /dev/stdin /dev/null" \
  "unhexconv from a pipe to a file|cat text.hex | {}/unhexconv /dev/stdin out.bin"
row pipeline "$runs" "hexconv into unhexconv|{}/hexconv input.bin /dev/stdout | {}/unhexconv /dev/stdin /dev/null"
floor pipe-floor "cat text.hex | cat >/dev/null"
row one-cpu "$runs" "hexconv|taskset -c 0 {}/hexconv input.bin out.hex" \
  "unhexconv|taskset -c 0 {}/unhexconv text.hex out.bin"
row tiny 300 "hexconv|{}/hexconv tiny.bin out.hex" "unhexconv|{}/unhexconv tiny.hex out.bin"
row small 300 "hexconv|{}/hexconv small.bin out.hex" "unhexconv|{}/unhexconv small.hex out.bin"
row stream 3 "4.5 GiB|{}/hexconv zeros.bin /dev/stdout | {}/unhexconv /dev/stdin /dev/null"
row mixed "$runs" "unhexconv|{}/unhexconv mixed.hex out.bin"
floor mixed-peers "xxd -r -p mixed.hex > out.bin" "basenc --base16 -d mixed.hex > out.bin"

median() { awk -F, -v n="$2" 'NR > 1 && $1 == n { print $4 }' "$1.csv"; }
echo "A: $a_from; B: $b_from; $size_mib MiB of random bytes, $(stat -c %s text.hex) bytes of text;"
echo "medians of $runs runs (3-byte and 1 MiB files: 300; 4.5 GiB: 3), A and B in one run per row"
echo
echo "| row | A (ms) | B (ms) | B / A |"
echo "|---|---:|---:|---:|"
for name in encode-file:hexconv decode-file:unhexconv null:hexconv null:unhexconv pipe:hexconv \
  pipe:unhexconv "pipe-in:hexconv from a pipe to a file" "pipe-in:hexconv from a pipe to /dev/null" \
  "pipe-in:unhexconv from a pipe to a file" "pipeline:hexconv into unhexconv" one-cpu:hexconv one-cpu:unhexconv tiny:hexconv tiny:unhexconv small:hexconv \
  small:unhexconv "stream:4.5 GiB" mixed:unhexconv; do
  csv=${name%%:*} program=${name#*:}
  a=$(median "$csv" "A $program") b=$(median "$csv" "B $program")
  awk -v row="$csv, $program" -v a="$a" -v b="$b" \
    'BEGIN { printf "| %s | %.2f | %.2f | %.3f |\n", row, a * 1000, b * 1000, b / a }'
done
echo
read -r copy_text read_text copy_bytes read_bytes < <(awk -F, 'NR > 1 { printf "%s ", $4 } END { print "" }' write.csv)
awk -v ct="$copy_text" -v rt="$read_text" -v cb="$copy_bytes" -v rb="$read_bytes" 'BEGIN {
  printf "the write alone (dd bs=1M copy less dd read): text %.1f ms (%.1f - %.1f), bytes %.1f ms (%.1f - %.1f)\n",
    (ct - rt) * 1000, ct * 1000, rt * 1000, (cb - rb) * 1000, cb * 1000, rb * 1000 }'
awk -F, 'FNR > 1 { printf "%s: %.1f ms\n", $1, $4 * 1000 }' pipe-floor.csv mixed-peers.csv
echo "mixed lines: $(stat -c %s mixed.hex) bytes of text; B decodes them at $(awk -v s="$(stat -c %s mixed.hex)" \
  -v t="$(median mixed "B unhexconv")" 'BEGIN { printf "%.2f", s / t / 1e9 }') GB/s end to end"
for program in hexconv unhexconv; do
  input=input.bin
  [ $program = unhexconv ] && input=text.hex
  for build in "$a_dir" "$b_dir"; do
    rm -f out.x
    echo "$program peak memory, $([ "$build" = "$a_dir" ] && echo A || echo B): $(/usr/bin/time -f %M \
      "$build/$program" "$input" out.x 2>&1) KiB"
  done
done
rm -f out.x out.hex out.bin
