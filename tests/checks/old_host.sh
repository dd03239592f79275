#!/usr/bin/env bash
# OldHost.TarballRunsTheLtoJob: the tarball's programs on an older
# distribution, for real.  The tarball is unpacked into a Debian 11 root
# (glibc 2.31) at a path it was never built for, completed with that
# system's own ar, nm and ranlib and LLVM 13's gold plugin, and an LTO
# library and program are built there with clang-13 -flto through the
# wrappers: the archives must get an index, and the program must link and
# run.  The dynamic programs built on this host must not start there (they
# need a newer C library), so a tarball that went dynamic again fails.
#
# usage: tests/checks/old_host.sh TARBALL_BUILD_DIR DYNAMIC_TVK_AR
#
# The root is made by `install-deps.sh ci` (TVK_OLD_HOST_ROOT, by default
# /var/cache/tvk/bullseye).  Without it, or without the privileges to enter
# it (chroot as root, else bubblewrap), the check is skipped by name with the
# reason, and exits 0.
set -euo pipefail
name=OldHost.TarballRunsTheLtoJob
build=$(cd "$1" && pwd)
dynamic_ar=$2
root=${TVK_OLD_HOST_ROOT:-/var/cache/tvk/bullseye}
. "$(dirname "$0")/skip_or_fail.sh"
[ -x "$root/usr/bin/clang-13" ] || skip "no Debian 11 root with clang-13 at $root (install-deps.sh ci makes it)"
[ -f "$root/usr/lib/llvm-13/lib/LLVMgold.so" ] || skip "no LLVMgold.so in $root (llvm-13-linker-tools)"
if [ "$(id -u)" = 0 ]; then
  enter() { chroot "$root" /usr/bin/env -i PATH=/usr/bin:/bin HOME=/ "$@"; }
elif command -v bwrap >/dev/null && bwrap --bind "$root" / --proc /proc --dev /dev true 2>/dev/null; then
  enter() { bwrap --bind "$root" / --proc /proc --dev /dev --clearenv --setenv PATH /usr/bin:/bin "$@"; }
else
  skip "entering $root needs root (chroot) or bubblewrap with user namespaces"
fi
shopt -s nullglob
tarballs=("$build"/tvk-*.tar.gz)
[ ${#tarballs[@]} = 1 ] || { echo "$name: expected one tarball in $build" >&2; exit 1; }
. "$build/generated/tvk_layout.sh"

# The work place lies inside the root, under a path of its own; it goes
# whatever happens.
work_inside=/tmp/old-host.$$
work=$root$work_inside
rm -rf "$work"
mkdir -p "$work"
trap 'rm -rf "$work"' EXIT
fail() {
  echo "$name: $*" >&2
  exit 1
}

# Moved: the tree's top folder is unpacked two levels down, under a name
# unlike the one it was built with.
mkdir -p "$work/moved/elsewhere"
tar xzf "${tarballs[0]}" -C "$work/moved/elsewhere"
top=("$work"/moved/elsewhere/*)
mv "${top[0]}" "$work/moved/elsewhere/toolchain"
prefix_inside=$work_inside/moved/elsewhere/toolchain
prefix=$root$prefix_inside
cp "$root/usr/lib/llvm-13/lib/LLVMgold.so" "$prefix/$TVK_LAYOUT_PLUGIN_DIR/libzorvat.so"
for tool in ar nm ranlib; do
  ln -s /usr/bin/$tool "$prefix/$TVK_LAYOUT_TOOLS/$tool"
done

# The host's dynamic programs need a newer C library than the root has.
cp "$dynamic_ar" "$work/dynamic-tvk-ar"
if enter "$work_inside/dynamic-tvk-ar" --version >"$work/dynamic.out" 2>&1; then
  fail "the dynamic tvk-ar started in the Debian 11 root; this check cannot tell static from dynamic"
fi
grep -q "GLIBC_2\.[0-9]*' not found" "$work/dynamic.out" ||
  fail "the dynamic tvk-ar failed for another reason: $(cat "$work/dynamic.out")"

# The LTO job, inside the root.
cp "${TVK_LTO_PROJECT_DIR:-$(dirname "$0")/../lto_project}"/{arith,words,main}.c "$work/"
cat >"$work/job.sh" <<EOF
set -eu
cd $work_inside
bin=$prefix_inside/$TVK_LAYOUT_BIN
for unit in arith words main; do clang-13 -O2 -flto -c -o \$unit.o \$unit.c; done
ar rcs plain.a arith.o
nm --print-armap plain.a > plain-armap.txt 2>&1 || true
\$bin/tvk-ar rc libarith.a arith.o
\$bin/tvk-ranlib libarith.a
\$bin/tvk-ar rcs libwords.a words.o
\$bin/tvk-nm --print-armap libarith.a libwords.a > armap.txt
clang-13 -O2 -flto -o report main.o libwords.a libarith.a
./report
EOF
if ! enter sh "$work_inside/job.sh" >"$work/job.out" 2>&1; then
  fail "the LTO job failed in the Debian 11 root: $(cat "$work/job.out")"
fi
# The root's own tools have no automatic plugin, as a cross toolchain's
# have none: without the wrappers the archive gets no index.
if grep -q "^arith_add in " "$work/plain-armap.txt"; then
  fail "the root's plain ar indexed bitcode by itself; remove $root/usr/lib/bfd-plugins"
fi
for symbol in arith_add arith_square words_verdict; do
  grep -q "^$symbol in " "$work/armap.txt" || fail "the archives' index lacks $symbol: $(cat "$work/armap.txt")"
done
[ "$(tail -n 1 "$work/job.out")" = "5 small large" ] || fail "the program printed: $(cat "$work/job.out")"
echo "PASSED $name: the tarball's programs ran the LTO job in $root ($(enter ldd --version 2>&1 | head -n 1))"
