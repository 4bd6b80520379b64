#!/usr/bin/env bash
# The manuals must pass mandoc's lint, and every message the programs can print
# must stand in a manual and in the README word for word, so that none of them
# drifts from the others. The figures the docs give of the code (the buffers'
# sizes, the reads, the pipe size) are checked against the code by the C++
# compiler, and the version in the README's package names against project().
# Each test name in the contributor's guide's map must run as written: where
# the folder it runs in is a build (as under ctest), each one must select at
# least one test of that build's cli_test, or of its ctest.
#   bash tests/docs_test.sh SOURCE_DIR [C++ COMPILER]
set -euo pipefail
src=${1:-.}
cxx=${2:-c++}
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

lint=$(mandoc -Tlint -W warning "$src"/doc/*.[13] 2>&1) || true
if [ -n "$lint" ]; then
  echo "mandoc lint:"; echo "$lint"; exit 1
fi

# The text of every message is made of the string literals on the lines of
# run.cc and run.h that print one (PrintLine, or tell, which prints where the
# input is not standard output) or hold one (a number printed into a message
# splits its literal in two).
mapfile -t pieces < <(grep -h 'PrintLine(\|tell(\|Cannot open \|Not hex text' "$src/programs/run.cc" "$src/programs/run.h" |
                        grep -o '"[^"]*"' | tr -d '"' | sed 's/^[ ,]*//; s/ *%*$//' | grep -v '^$' |
                        sort -u)
if [ ${#pieces[@]} -eq 0 ]; then
  echo "found no messages in programs/run.cc"; exit 1
fi

manual=$(for page in "$src"/doc/*.1; do mandoc -Tascii "$page"; done | col -b | tr -s ' \n' '  ')
readme=$(tr -s ' \n' '  ' < "$src/README.md")
status=0
for piece in "${pieces[@]}"; do
  [[ $manual == *"$piece"* ]] || { echo "not in the manual: '$piece'"; status=1; }
  [[ $readme == *"$piece"* ]] || { echo "not in README.md: '$piece'"; status=1; }
done
# The stages are described once, on the first line of each stage's file: the
# contributor's guide holds the table that scripts/test.sh --list makes of them.
table=$(sed -n '/^<!-- stages: bash scripts\/test.sh --list -->$/,/^<!-- \/stages -->$/p' \
  "$src/CONTRIBUTING.md" | sed '1d;$d')
listed=$(bash "$src/scripts/test.sh" --list)
if [ -z "$listed" ] || [ "$table" != "$listed" ]; then
  echo "CONTRIBUTING.md's table of stages is not what bash scripts/test.sh --list prints:"
  diff <(echo "$table") <(echo "$listed") || true
  status=1
fi

# The map in the contributor's guide from each promise to its test names
# tests that stand in the rooms, each name as gtest runs it:
# Room/RoomTest.X/* is TEST_P(RoomTest, X) of INSTANTIATE_TEST_SUITE_P(Room,
# RoomTest, ...), which gtest names Room/RoomTest.X/<parameter>, and Room.X is
# TEST_F or TEST(Room, X). A `ctest ... -R REGEX` on a row is ctest's form.
map=$(sed -n '/^## Where each promise is tested$/,/^## /p' "$src/CONTRIBUTING.md" | grep '^| ' |
  tail -n +3)
rooms=$(cat "$src"/tests/cli_*_test.cc)
mapfile -t names < <(cut -d'|' -f3 <<<"$map" | grep -oE '`[A-Z][A-Za-z0-9_/]*\.[A-Z][A-Za-z0-9_]*(/\*)?`' | tr -d '`')
mapfile -t regexes < <(cut -d'|' -f3 <<<"$map" | grep -oE '`ctest [^`]* -R [^ `]+`' | sed 's/.* -R //; s/`$//')
tests=${#names[@]}
for name in "${names[@]}"; do
  test=${name#*.}
  test=${test%/\*}
  suite=${name%%.*}
  if [[ $suite == */* ]]; then
    [[ $name == */\* ]] ||
      { echo "CONTRIBUTING.md names $name, which selects no test as written: it needs /*"; status=1; }
    grep -qE "^INSTANTIATE_TEST_SUITE_P\(${suite%%/*}, ${suite#*/}," <<<"$rooms" &&
      grep -qE "^TEST_P\(${suite#*/}, $test\)" <<<"$rooms" ||
      { echo "CONTRIBUTING.md names $name, which no room holds"; status=1; }
  else
    [[ $name != */\* ]] && grep -qE "^TEST(_F)?\($suite, $test\)" <<<"$rooms" ||
      { echo "CONTRIBUTING.md names $name, which no room holds"; status=1; }
  fi
done
[ $tests -gt 0 ] || { echo "CONTRIBUTING.md's map from promises to tests names no test"; status=1; }
# Run in a build (ctest runs this test in its build folder), each name and
# regex must select at least one of its tests.
selected="not run in a build, so not tried on one"
if [ -x ./cli_test ] && ./cli_test --gtest_list_tests >/dev/null 2>&1 && [ -f CTestTestfile.cmake ]; then
  for name in "${names[@]}"; do
    [ "$(./cli_test --gtest_filter="$name" --gtest_list_tests | grep -c '^  ')" -gt 0 ] ||
      { echo "CONTRIBUTING.md names $name, which selects no test of ./cli_test"; status=1; }
  done
  for regex in "${regexes[@]}"; do
    regex=${regex//\'/}
    [ "$(ctest -N -R "$regex" | grep -c 'Test *#')" -gt 0 ] ||
      { echo "CONTRIBUTING.md names ctest -R $regex, which selects no test here"; status=1; }
  done
  selected="each selects tests of this build (${#regexes[@]} ctest -R forms too)"
fi

# The version in the package names the README gives, as project() sets it.
version=$(sed -n 's/^project(hexconv VERSION \([0-9.]*\) .*/\1/p' "$src/CMakeLists.txt")
mapfile -t named < <(grep -oE 'hexconv[-_][0-9]+\.[0-9]+\.[0-9]+[-_][a-z0-9]+\.(deb|zip)' "$src/README.md")
if [ -z "$version" ] || [ ${#named[@]} -eq 0 ]; then
  echo "no version in CMakeLists.txt's project() ('$version') or no package name in README.md"
  status=1
fi
for name in "${named[@]}"; do
  [[ $name == hexconv?"$version"?* ]] ||
    { echo "README.md names $name, but project() in CMakeLists.txt sets version $version"; status=1; }
done

# FILE SOURCE EXPRESSION PHRASE: PHRASE, an extended regular expression with @
# where a figure stands (2,498,560 or 480 KiB), stands in FILE (its lines
# joined), and each figure it finds there equals EXPRESSION as programs/SOURCE
# computes it, which the compiler checks.
number='[0-9][0-9,]*( [KM]iB)?'
figures=0
figure() {
  local file=$1 source=$2 expression=$3 phrase=$4 text match value re found=
  local before=${phrase%%@*} after=${phrase#*@}
  case $file in
  doc/*) text=$(mandoc -Tascii "$src/$file" | col -bx | tr -s ' \n' '  ') ;; # a manual as it reads
  *) text=$(tr -s ' \n' '  ' <"$src/$file") ;;
  esac
  while IFS= read -r match; do
    [ -n "$match" ] || continue
    found=1
    re="^${before}(${number})${after}\$"
    [[ $match =~ $re ]] || { echo "docs_test.sh cannot read the figure in '$match'"; exit 1; }
    value=${BASH_REMATCH[1]//,/}
    case $value in
    *KiB) value=$((${value%% *} * 1024)) ;;
    *MiB) value=$((${value%% *} * 1048576)) ;;
    esac
    echo "static_assert(($expression) == ${value}ULL, \"$file: $match\");" >>"$tmp/$source.asserts"
    figures=$((figures + 1))
  done < <(grep -oE "${before}${number}${after}" <<<"$text" || true)
  [ -n "$found" ] || { echo "$file no longer says /$phrase/ (docs_test.sh checks its figure)"; status=1; }
}
layout='LayoutFor(false)' unlayout='LayoutFor(true)' text_per_read='kEncodeChunk / kBytesPerLine * (2 * kBytesPerLine + 1)'
figure doc/hexconv.1 run.cc "$layout.size" 'could not be had: its buffers, @ bytes'
figure doc/unhexconv.1 run.cc "$unlayout.size" 'could not be had: its buffers, @ bytes'
figure doc/hexconv.1 run.cc 'kWriterChunks * kEncodeChunk' 'at least three whole reads \(@\)'
figure doc/unhexconv.1 run.cc 'kWriterChunks * kDecodeChunk' 'at least three whole reads \(@ of text\)'
for page in doc/hexconv.1 doc/unhexconv.1; do
  figure $page run.cc "$text_per_read" 'hexconv writes @ bytes at a time'
  figure $page run.cc kDecodeChunk 'bytes at a time, unhexconv reads @\)'
  figure $page platform_posix.cc kPipeCapacity 'is raised on Linux to @, the largest block'
done
figure CONTRIBUTING.md run.cc kEncodeChunk 'hexconv reads @ at a time, unhexconv'
figure CONTRIBUTING.md run.cc kDecodeChunk 'hexconv reads [0-9]+ KiB at a time, unhexconv @;'
figure bench/README.md run.cc "$layout.size" 'The buffers are @ bytes for hexconv'
figure bench/README.md run.cc kEncodeChunk 'bytes for hexconv \(a @ read'
figure bench/README.md run.cc "$layout.slot" 'read and two @ output slots\)'
figure bench/README.md run.cc "$unlayout.size" 'output slots\) and @ for unhexconv'
figure bench/README.md run.cc kDecodeChunk 'for unhexconv \(a @ read'
figure bench/README.md run.cc "$unlayout.slot" 'read and two @ slots\)'
figure bench/README.md run.cc kEncodeChunk 'hexconv reads @ at a time, so that'
figure bench/README.md platform_posix.cc kPipeCapacity '\(`kPipeCapacity` in `programs/platform_posix.cc`\): @,'
for source in run.cc platform_posix.cc; do
  [ -e "$tmp/$source.asserts" ] || continue
  { echo "#include \"$source\""; echo 'namespace hexconv { namespace {'
    cat "$tmp/$source.asserts"; echo '} }'; } >"$tmp/figures-$source"
  "$cxx" -std=c++17 -fsyntax-only -I"$src/programs" -I"$src/lib/include" "$tmp/figures-$source" 2>&1 ||
    { echo "a figure in the docs is not what programs/$source makes it (above)"; status=1; }
done

[ $status -eq 0 ] && echo "manual lint clean; all ${#pieces[@]} message texts in the manual and README;" \
  "the table of stages is the stages' own; the $tests tests the map names are there as named," \
  "$selected; the packages'" \
  "version is project()'s; all $figures figures of the code are the code's"
exit $status
