#!/usr/bin/env bash
# The manuals must pass mandoc's lint, and every message the programs can print
# must stand in a manual and in the README word for word, so that none of them
# drifts from the others.
#   bash tests/docs_test.sh SOURCE_DIR
set -euo pipefail
src=${1:-.}

lint=$(mandoc -Tlint -W warning "$src"/doc/*.1 2>&1) || true
if [ -n "$lint" ]; then
  echo "mandoc lint:"; echo "$lint"; exit 1
fi

# The text of every message is made of the string literals on the lines of
# run.cc and run.h that print one (PrintLine, or tell, which prints where the
# input is not standard output) or hold one (a number printed into a message
# splits its literal in two).
mapfile -t pieces < <(grep -h 'PrintLine(\|tell(\|Cannot open \|Not hex text' "$src/src/run.cc" "$src/src/run.h" |
                        grep -o '"[^"]*"' | tr -d '"' | sed 's/^[ ,]*//; s/ *%*$//' | grep -v '^$' |
                        sort -u)
if [ ${#pieces[@]} -eq 0 ]; then
  echo "found no messages in src/run.cc"; exit 1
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
[ $status -eq 0 ] && echo "manual lint clean; all ${#pieces[@]} message texts in the manual and README;" \
  "the table of stages is the stages' own"
exit $status
