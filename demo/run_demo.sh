#!/bin/sh
# Stages an installation and shows what the wrappers add: each tool of the
# installation prints the arguments it received.  With clang and LLVM's linker
# plugin the objects are LLVM bitcode, which the tool cannot read without the
# plugin; otherwise a plain object and the stand-in plugin are used.
#
# usage: run_demo.sh PREFIX BIN LIB_VERSION PLUGIN_DIR TOOLS STAND_IN_PLUGIN SAMPLE_SOURCE
#                    SAMPLE_OBJECT WORKDIR WRAPPER...
# (BIN to TOOLS: the layout, as stage.sh takes it)
set -eu
prefix=$1 bin=$2 lib_version=$3 plugin_dir=$4 tool_dir=$5 stand_in=$6 source=$7 object=$8 work=$9
shift 9
here=$(cd "$(dirname "$0")" && pwd)

cat <<'WHEN'
When you need the wrappers: a cross toolchain's ar, nm and ranlib in a relocatable tree do not
see the host's plugin folder, so with link-time optimisation they cannot read the compiler's
bitcode objects ("file format not recognized", "plugin needed to handle lto object").  ar and
ranlib say nothing and exit 0, but write archives without an index; only the link fails
(GNU ld: "error adding symbols: archive has no index; run ranlib to add one", gold: "no
archive symbol table (run ranlib)").  The wrappers hand each tool the compiler's plugin; a
build that uses the tree as it lies needs no system-wide set-up.  (The host's own ar and nm
may read bitcode already: Debian's LLVM linker tools put a plugin into the binary utilities'
automatic plugin folder.)

WHEN

rm -rf "$work"
mkdir -p "$work"
# The plugin of the LLVM that the system's clang belongs to.
llvm_plugin=
clang_path=$(readlink -f "$(command -v clang 2>/dev/null || echo /nonexistent)" || true)
case $clang_path in
  */bin/clang*) llvm_plugin=${clang_path%/bin/*}/lib/LLVMgold.so ;;
esac
[ -r "$llvm_plugin" ] || llvm_plugin=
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
TOOLS=logged sh "$here/stage.sh" "$prefix" "$bin" "$lib_version" "$plugin_dir" "$tool_dir" "$plugin" "$@"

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
  run "$prefix/$tool_dir/nm" sample.o
fi
echo "Through the wrappers, each tool gets --plugin and the plugin's path first:"
run "$prefix/$bin/tvk-nm" sample.o
run "$prefix/$bin/tvk-ar" rc libsample.a sample.o
run "$prefix/$bin/tvk-ranlib" libsample.a
run "$prefix/$bin/tvk-nm" --print-armap libsample.a

if [ $bitcode = yes ]; then
  cat > main.c <<'MAIN'
#include <stdio.h>
int sample_add(int, int);
int sample_answer(void);
int main(void) {
  printf("%d %d\n", sample_add(2, 3), sample_answer());
  return 0;
}
MAIN
  clang -O2 -flto -c main.c -o main.o
  echo "The silent failure: the installation's ar and ranlib alone both exit 0 on bitcode,"
  echo "print nothing of their own, and leave the archive without an index:"
  run "$prefix/$tool_dir/ar" rcs libplain.a sample.o
  run "$prefix/$tool_dir/ranlib" libplain.a
  run "$prefix/$bin/tvk-nm" --print-armap libplain.a
  echo "(No \"Archive index:\" above.)  Only the link fails (clang's default linker, GNU ld):"
  run clang -flto -o program main.o libplain.a
  echo "tvk-ranlib indexes the same archive, and the link works:"
  run "$prefix/$bin/tvk-ranlib" libplain.a
  run clang -flto -o program main.o libplain.a
  run ./program
fi
