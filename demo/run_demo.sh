#!/bin/sh
# Stages an installation and shows what the wrappers add: each tool of the
# installation prints the arguments it received.  With clang and LLVM's linker
# plugin the objects are LLVM bitcode, which the tool cannot read without the
# plugin; otherwise a plain object and the stand-in plugin are used.
#
# usage: run_demo.sh PREFIX TARGET VERSION STAND_IN_PLUGIN SAMPLE_SOURCE SAMPLE_OBJECT WORKDIR WRAPPER...
set -eu
prefix=$1 target=$2 version=$3 stand_in=$4 source=$5 object=$6 work=$7
shift 7
here=$(cd "$(dirname "$0")" && pwd)

rm -rf "$work"
mkdir -p "$work"
llvm_plugin=$(ls /usr/lib/llvm-*/lib/LLVMgold.so 2>/dev/null | tail -n 1 || true)
if command -v clang >/dev/null 2>&1 && [ -n "$llvm_plugin" ]; then
  plugin=link:$llvm_plugin
  clang -O2 -flto -c "$source" -o "$work/sample.o"
  echo "The plugin is LLVM's linker plugin ($llvm_plugin); sample.o is LLVM bitcode from clang -flto."
  bitcode=yes
else
  plugin=$stand_in
  cp "$object" "$work/sample.o"
  echo "clang or LLVM's linker plugin not found: the stand-in plugin and a plain object are used."
  bitcode=no
fi
TOOLS=logged sh "$here/stage.sh" "$prefix" "$target" "$version" "$plugin" "$@"

echo
echo "Staged installation ($prefix):"
(cd "$prefix" && find . ! -type d \( -type l -printf '  %P -> %l\n' -o -printf '  %P\n' \) | sort)
echo
cd "$work"

run() {
  echo "\$ $*"
  "$@" || echo "  (exit status $?)"
  echo
}

if [ $bitcode = yes ]; then
  echo "The installation's nm alone cannot read the bitcode object:"
  run "$prefix/$target/bin/nm" sample.o
fi
echo "Through the wrappers, each tool gets --plugin and the plugin's path first:"
run "$prefix/bin/tvk-nm" sample.o
run "$prefix/bin/tvk-ar" rc libsample.a sample.o
run "$prefix/bin/tvk-ranlib" libsample.a
run "$prefix/bin/tvk-nm" --print-armap libsample.a
