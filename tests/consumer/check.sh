#!/usr/bin/env bash
# Installs the built tree into a scratch prefix and builds two consumers
# outside the source tree against it: a C++ program through the CMake
# package, a C program through pkg-config.  Each must print the pipeline's
# output.
#
# usage: check.sh BUILD_DIR     (exit status 77: skipped)
set -euo pipefail
build=$1
if [ ! -w "$build" ]; then
  # cmake --install writes its manifest into the build tree.
  echo "skipped: cmake --install writes into $build, which this user cannot write"
  exit 77
fi
here=$(cd "$(dirname "$0")" && pwd)
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
export PATH=/usr/bin:/bin

cmake --install "$build" --prefix "$scratch/prefix" >/dev/null
# Moved after the install: both ways of finding the library must follow.
mv "$scratch/prefix" "$scratch/moved"
prefix=$scratch/moved

cmake -S "$here" -B "$scratch/cmake-build" -DCMAKE_PREFIX_PATH="$prefix" >/dev/null
cmake --build "$scratch/cmake-build" >/dev/null
out=$("$scratch/cmake-build/shout" "hello pipeline")
[ "$out" = "HELLO PIPELINE" ] || { echo "C++ consumer printed: '$out'" >&2; exit 1; }

pc_path=$(dirname "$(find "$prefix" -name tvk.pc)")
flags=$(PKG_CONFIG_PATH=$pc_path pkg-config --cflags --libs tvk)
# shellcheck disable=SC2086  # the flags are words
cc -std=c11 -Wall -Werror -o "$scratch/shout-c" "$here/shout.c" $flags
out=$("$scratch/shout-c" "from c")
[ "$out" = "FROM C" ] || { echo "C consumer printed: '$out'" >&2; exit 1; }
echo "both consumers ran against $prefix"
