#!/usr/bin/env bash
# The manual must pass mandoc's lint, and every message hexconv can print must
# stand in the manual and in the README word for word, so that none of the
# three drifts from the others.
#   bash tests/docs_test.sh SOURCE_DIR
set -euo pipefail
src=${1:-.}

lint=$(mandoc -Tlint -W warning "$src/doc/hexconv.1" 2>&1) || true
if [ -n "$lint" ]; then
  echo "mandoc lint:"; echo "$lint"; exit 1
fi

# The text of every message is made of the string literals on the lines of
# main.cc that print one.
mapfile -t pieces < <(grep 'PrintLine(' "$src/src/main.cc" | grep -o '"[^"]*"' | tr -d '"' |
                        sed 's/^ *//; s/ *$//' | sort -u)
if [ ${#pieces[@]} -eq 0 ]; then
  echo "found no messages in src/main.cc"; exit 1
fi

manual=$(mandoc -Tascii "$src/doc/hexconv.1" | col -b | tr -s ' \n' '  ')
readme=$(tr -s ' \n' '  ' < "$src/README.md")
status=0
for piece in "${pieces[@]}"; do
  [[ $manual == *"$piece"* ]] || { echo "not in the manual: '$piece'"; status=1; }
  [[ $readme == *"$piece"* ]] || { echo "not in README.md: '$piece'"; status=1; }
done
[ $status -eq 0 ] && echo "manual lint clean; all ${#pieces[@]} message texts in the manual and README"
exit $status
