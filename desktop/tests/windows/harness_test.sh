#!/bin/sh
# The Wine harness judges a test by what the program reported, not by Wine's exit status.
# Usage: harness_test.sh RUN_UNDER_WINE HARNESS_EXE
set -u
runner=$1
program=$2
failed=0
expect() {
  wanted=$1
  shift
  "$runner" "$@" >/dev/null 2>&1
  status=$?
  if { [ "$wanted" = pass ] && [ $status -ne 0 ]; } || { [ "$wanted" = fail ] && [ $status -eq 0 ]; }; then
    echo "FAIL: expected $wanted, status $status: $*"
    failed=1
  fi
}
expect pass "$program" --gtest_filter=Harness.Passes
expect fail "$program" --gtest_filter=Harness.Fails
expect fail "$program" --gtest_filter=Harness.*
# No case matched: the program exits 0 having tested nothing.
expect fail "$program" --gtest_filter=Nothing.Here
# Listing the tests counts only when the listing names a suite.
expect pass "$program" --gtest_list_tests
# Not a program Wine can run.
not_a_program=$(mktemp --suffix=.exe)
printf 'MZ but nothing else' >"$not_a_program"
expect fail "$not_a_program" --gtest_filter=Harness.Passes
expect fail "$not_a_program" --gtest_list_tests
rm -f "$not_a_program"
[ $failed -eq 0 ] && echo "harness: every outcome judged right"
exit $failed
