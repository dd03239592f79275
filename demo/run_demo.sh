#!/bin/sh
# Archives, lists and indexes a real object file through the staged wrappers,
# printing each command line and its output.
#
# usage: run_demo.sh PREFIX OBJECT WORKDIR
set -eu
prefix=$1 object=$2 work=$3

rm -rf "$work"
mkdir -p "$work"
cp "$object" "$work/sample.o"
cd "$work"

run() {
  echo "\$ $*"
  "$@"
  echo
}

echo "Staged installation: $prefix"
echo
run "$prefix/bin/tvk-ar" rcs libsample.a sample.o
run "$prefix/bin/tvk-ar" t libsample.a
run "$prefix/bin/tvk-nm" libsample.a
run "$prefix/bin/tvk-ranlib" libsample.a
run "$prefix/bin/tvk-nm" --print-armap libsample.a
