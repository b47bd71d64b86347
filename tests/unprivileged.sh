#!/usr/bin/env bash
# Runs one test again as the unprivileged user "nobody": tests of unreadable
# and unwritable files skip themselves under root, whom permissions do not
# bind, and CI runs as root. Exit 77 (skipped) where that cannot be done.
set -u
prog="$1"
filter="$2"
[ "$(id -u)" -eq 0 ] || { echo "not root: the test ran in its own program"; exit 77; }
command -v runuser >/dev/null 2>&1 || { echo "no runuser"; exit 77; }
if ! runuser -u nobody -- test -x "$prog"; then
  echo "nobody cannot reach $prog"
  exit 77
fi
out="$(cd / && runuser -u nobody -- env TMPDIR=/tmp "$prog" --gtest_filter="$filter" 2>&1)"
rc=$?
echo "$out"
[ $rc -eq 0 ] || exit $rc
# A filter that matches nothing must not pass unseen.
echo "$out" | grep -Eq "^\[  PASSED  \] [1-9][0-9]* test" || { echo "the test did not run"; exit 1; }
