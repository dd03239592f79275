#!/usr/bin/env bash
# Runs the unit tests under valgrind's memcheck, which also checks the path
# and buffer arguments of system calls (the address sanitizer does not).
#
# usage: tests/checks/valgrind.sh BUILD_DIR
#
# Left out, each for a reason of the tool, not of the code:
#   - the out-of-memory reports: valgrind's allocator warns about the huge
#     requests that these tests make on purpose;
#   - the 2 GiB search-list text: far too slow under valgrind;
#   - the child without an error pipe: valgrind holds descriptors of its own,
#     so the descriptor limit that the test sets cannot be met;
#   - the executed path under a replaced /proc: valgrind answers for
#     /proc/self/auxv itself.
set -euo pipefail
build=$1
excluded='*TwoGibibytes*:XmallocDeathTest.Refused*:XmallocDeathTest.ReportNames*'
excluded+=':XmallocDeathTest.ReportTotal*:PexUnixTest.WithoutAnErrorPipe*'
excluded+=':ExecutedPathTest.OnlyTheKernelsVectorCounts'
status=0
for test in support/support_test filefind/filefind_test pex/pex_test pex/unix/pex_unix_test \
  pex/unix/pex_unix_close_test pex/unix/pex_unix_vfork_test; do
  echo "+ valgrind $test"
  valgrind -q --error-exitcode=99 --leak-check=no "$build/$test" \
    --gtest_filter="-$excluded" --gtest_brief=1 || status=1
done
exit $status
