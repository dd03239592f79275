#!/bin/sh
# Checks of the sources themselves, as CI runs them (exit 77: the tool is
# missing, and the check is skipped by name):
#   format SOURCE_DIR             every C and C++ file is as .clang-format has it
#   tidy SOURCE_DIR BUILD_DIR     clang-tidy (.clang-tidy) finds nothing in the
#                                 product code, compiled as BUILD_DIR's
#                                 compile_commands.json says
set -eu
check=$1 source=$2
cd "$source"
files() {
  find "$@" -type f \( -name '*.cc' -o -name '*.h' -o -name '*.c' \) | sort
}
case $check in
  format)
    command -v clang-format >/dev/null 2>&1 || { echo "clang-format is not installed"; exit 77; }
    files driver filefind pex support tests fuzz bench demo |
      xargs clang-format --dry-run --Werror
    ;;
  tidy)
    build=$3
    command -v clang-tidy >/dev/null 2>&1 || { echo "clang-tidy is not installed"; exit 77; }
    # One file per run, as many runs at once as there are processors; each
    # run prints its findings and fails on any.
    files driver filefind pex support | grep -v '_test\.cc$' | grep '\.cc$' |
      xargs -P "$(nproc)" -n 1 clang-tidy --quiet -p "$build"
    ;;
  *)
    echo "usage: source_checks.sh format SOURCE_DIR | tidy SOURCE_DIR BUILD_DIR" >&2
    exit 2
    ;;
esac
