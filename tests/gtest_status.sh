#!/usr/bin/env bash
# Runs a test of a native gtest program under ctest (the programs'
# CROSSCOMPILING_EMULATOR): where HEXCONV_GTEST_REPORTS names a folder, the
# test's own report goes there, as TEST.xml (each / of its name a %), and its
# exit status beside it, TEST.status, for scripts/check-results.py to read
# beside ctest's verdict, which gtest's "[  SKIPPED ]" decides whatever the
# status. Otherwise, and for the discovery's list, it only runs the program.
[ -n "${HEXCONV_GTEST_REPORTS:-}" ] || exec "$@"
name=
for arg in "$@"; do
  case $arg in --gtest_filter=*) name=${arg#--gtest_filter=} ;; esac
done
[ -n "$name" ] || exec "$@"
report=$HEXCONV_GTEST_REPORTS/${name//\//%}
status=0
# The test dies with this script, should ctest end it at its time limit.
GTEST_OUTPUT=xml:$report.xml setpriv --pdeathsig KILL -- "$@" || status=$?
echo "$status" >"$report.status"
# A test that a signal ended ends the same way, for ctest to name it so.
if [ "$status" -gt 128 ]; then
  trap - "$((status - 128))"
  kill -s "$((status - 128))" $$
fi
exit "$status"
