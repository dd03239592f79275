#!/usr/bin/env bash
# Checks the Debian packages that the "package" workflow made in BUILD_DIR
# and the tarball that the "tarball" workflow made in TARBALL_DIR (BUILD_DIR
# when not given): their contents, lintian (no errors), the programs'
# linkage (dynamic in the package, as Debian wants; static in the tarball,
# which goes to hosts of any C library), and the programs unpacked into a
# scratch root (the tree is relocatable) running a real ar with a staged
# plugin.
#
# usage: packaging/check.sh BUILD_DIR [TARBALL_DIR]
#        packaging/check.sh --tarball TARBALL_DIR
#
# --tarball checks one tarball alone (a cross-built one, whose programs do
# not run here): its contents, its folder of links, static programs of the
# machine it was built for.
#
# lintian warnings accepted:
#   initial-upload-closes-no-bugs  the changelog closes no Debian bug report:
#                                  these packages are not uploaded to Debian
#   non-standard-dir-in-usr        usr/TARGET/bin is where the target's tools
#                                  live, as with Debian's own cross binutils
set -euo pipefail
# The name of the package of the target's binary utilities, as Debian
# spells it ('_' becomes '-': binutils-x86-64-linux-gnu).
recommends_for() { printf 'binutils-%s\n' "$(printf '%s' "$1" | tr _ -)"; }
# packaging/check.sh --recommends-for TARGET prints it (for the self-test).
if [ "${1:-}" = --recommends-for ]; then
  recommends_for "$2"
  exit 0
fi
tarball_only=no
if [ "${1:-}" = --tarball ]; then
  tarball_only=yes
  shift
fi
build=$(cd "$1" && pwd)
tarball_build=$(cd "${2:-$1}" && pwd)
setting() { sed -n "s/^$1:[A-Z]*=//p" "$build/CMakeCache.txt"; }
# The installation layout, relative to the package's prefix (/usr).
. "$build/generated/tvk_layout.sh"
# The one file of this version that matches; a reused build folder may hold
# the packages of other versions too.
project_version=$(setting CMAKE_PROJECT_VERSION)
one_file() {
  local matches=()
  for f in "$1"/$2; do [ -e "$f" ] && matches+=("$f"); done
  if [ ${#matches[@]} -ne 1 ]; then
    echo "packaging check: expected one $2 in $1, found ${#matches[@]}" >&2
    exit 1
  fi
  printf '%s\n' "${matches[0]}"
}
tarball=$(one_file "$tarball_build" "tvk-${project_version}-*.tar.gz")
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
status=0
fail() { echo "packaging check: $*" >&2; status=1; }
links=$TVK_LAYOUT_TOOL_LINKS
to_bin=$(realpath -m -s --relative-to="/$links" "/$TVK_LAYOUT_BIN")
checks=$(dirname "$0")/../tests/checks/only_c_library.sh

# The tarball: the tree, its folder of links (relative, so that it moves
# with the tree), and static programs for the machine it was built for.
check_tarball() {
  # Listings go to files first: with pipefail, grep -q ending early would
  # fail the writer with SIGPIPE.
  tar tzf "$tarball" > "$scratch/tarball.txt"
  tar tvzf "$tarball" > "$scratch/tarball-long.txt"
  for path in "$TVK_LAYOUT_BIN/tvk-ar" "$TVK_LAYOUT_BIN/tvk-nm" "$TVK_LAYOUT_BIN/tvk-ranlib" \
    "$TVK_LAYOUT_KEEP" "share/man/man1/tvk-ar.1.gz" "$TVK_LAYOUT_CMAKE_SCRIPT"; do
    grep -q "/$path\$" "$scratch/tarball.txt" || fail "the tarball lacks $path"
  done
  for tool in ar nm ranlib; do
    grep -qE "/$links/$TVK_TARGET-$tool -> $to_bin/tvk-$tool\$" "$scratch/tarball-long.txt" ||
      fail "the tarball lacks the link $links/$TVK_TARGET-$tool -> $to_bin/tvk-$tool"
  done
  mkdir "$scratch/tgz"
  tar xzf "$tarball" -C "$scratch/tgz"
  sh "$checks" static "$scratch/tgz"/*/"$TVK_LAYOUT_BIN"/tvk-* ||
    fail "the tarball's programs are not static"
  # The machine the tarball was built for (its name ends with it), as
  # readelf names it.
  local machine processor
  processor=$(basename "$tarball" .tar.gz)
  case ${processor##*-} in
    aarch64 | arm64) machine=AArch64 ;;
    *) machine="X86-64" ;;
  esac
  for program in "$scratch/tgz"/*/"$TVK_LAYOUT_BIN"/tvk-*; do
    readelf -h "$program" | grep -q "Machine: *.*$machine" ||
      fail "$(basename "$program") is not a program for $machine"
  done
}

if [ "$tarball_only" = yes ]; then
  check_tarball
  [ $status = 0 ] && echo "the tarball checks out: $(basename "$tarball")"
  exit $status
fi
programs=$(one_file "$build" "tvk-wrappers_${project_version}-*.deb")
development=$(one_file "$build" "libtvk-dev_${project_version}-*.deb")

expect_contents() {
  local listing=$1
  shift
  for path in "$@"; do
    grep -qE "[[:space:]]\\./$path(/| ->|$)" "$listing" || fail "$(basename "$listing" .txt) lacks $path"
  done
}
dpkg-deb --contents "$programs" > "$scratch/programs.txt"
bin=usr/$TVK_LAYOUT_BIN
expect_contents "$scratch/programs.txt" "$bin/tvk-ar" "$bin/tvk-nm" "$bin/tvk-ranlib" \
  usr/share/man/man1/tvk-ar.1.gz usr/share/man/man1/tvk-nm.1.gz usr/share/man/man1/tvk-ranlib.1.gz \
  "usr/$TVK_LAYOUT_LIB_VERSION" "usr/$TVK_LAYOUT_KEEP" "usr/$TVK_LAYOUT_PLUGIN_DIR" \
  "usr/$TVK_LAYOUT_TOOLS" \
  "usr/$TVK_LAYOUT_CMAKE_SCRIPT" "usr/$(dirname "$TVK_LAYOUT_CMAKE_SCRIPT")/tvk-check-plugin" \
  "usr/$(dirname "$TVK_LAYOUT_CMAKE_SCRIPT")/tvk-native.ini" "usr/$TVK_LAYOUT_BAZEL_DIR/BUILD.tvk" \
  "usr/$TVK_LAYOUT_BAZEL_DIR/tvk_toolchain.bzl" usr/share/doc/tvk-wrappers/copyright \
  usr/share/doc/tvk-wrappers/changelog.Debian.gz
# The links named like the target's tools lead, relative, to the wrappers.
for tool in ar nm ranlib; do
  grep -qF " ./usr/$links/$TVK_TARGET-$tool -> $to_bin/tvk-$tool" "$scratch/programs.txt" ||
    fail "tvk-wrappers lacks the link usr/$links/$TVK_TARGET-$tool -> $to_bin/tvk-$tool"
done
dpkg-deb --contents "$development" > "$scratch/development.txt"
expect_contents "$scratch/development.txt" usr/include/tvk/pex/pex.h \
  usr/include/tvk/pex/unix/pex_unix.h usr/include/tvk/support/xmalloc.h \
  usr/include/tvk/filefind/search_list.h "usr/lib/[^ ]*/libtvk_pex.a" \
  "usr/lib/[^ ]*/cmake/tvk/tvkConfig.cmake" "usr/lib/[^ ]*/pkgconfig/tvk.pc" \
  usr/share/doc/libtvk-dev/copyright
grep -q "$bin/tvk-ar" "$scratch/development.txt" && fail "libtvk-dev holds the programs"
check_tarball
# The package's programs load the C library (the tarball's load nothing).
dpkg -x "$programs" "$scratch/deb"
sh "$checks" dynamic "$scratch/deb/$bin"/tvk-* || fail "the package's programs are not dynamic"
dpkg-deb -f "$programs" Depends > "$scratch/depends.txt"
grep -q libc6 "$scratch/depends.txt" || fail "tvk-wrappers does not depend on libc6"
recommends=$(dpkg-deb -f "$programs" Recommends)
[ "$recommends" = "$(recommends_for "$TVK_TARGET")" ] ||
  fail "tvk-wrappers recommends '$recommends', not the target's binary utilities"

echo "+ lintian --fail-on error"
lintian --fail-on error "$programs" "$development" 2>&1 | grep -v 'running with root privileges' ||
  true
lintian --fail-on error "$programs" "$development" >/dev/null 2>&1 || fail "lintian reports errors"

# Unpacked anywhere, the programs find their plugin and tool in that tree.
root=$scratch/root
dpkg -x "$programs" "$root"
cp "$build/demo/libzorvat.so" "$root/usr/$TVK_LAYOUT_PLUGIN_DIR/libzorvat.so"
ln -s "$(command -v ar)" "$root/usr/$TVK_LAYOUT_TOOLS/ar"
printf 'int packaged_symbol;\n' > "$scratch/object.c"
cc -c -o "$scratch/object.o" "$scratch/object.c"
(cd "$scratch" && "$root/$bin/tvk-ar" rcs lib.a object.o) || fail "tvk-ar rcs failed"
if listed=$(cd "$scratch" && TVK_DEBUG=1 "$root/$bin/tvk-ar" t lib.a 2>"$scratch/report"); then
  [ "$listed" = object.o ] || fail "tvk-ar t listed '$listed'"
else
  fail "tvk-ar t failed: $(cat "$scratch/report")"
fi
grep -qF "tvk-ar: running: '$root/$bin/$TVK_LAYOUT_BIN_TO_LIB/" "$scratch/report" ||
  fail "the tool was not the unpacked tree's: $(cat "$scratch/report")"
[ $status = 0 ] && echo "packages check out: $(basename "$programs") $(basename "$development") $(basename "$tarball")"
exit $status
