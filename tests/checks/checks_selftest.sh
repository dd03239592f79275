#!/usr/bin/env bash
# The check scripts are code too: each is fed artifacts known to be bad and
# must fail on every one, and one known to be good, which it must pass.
#
# usage: tests/checks/checks_selftest.sh programs
#        tests/checks/checks_selftest.sh itself
#        tests/checks/checks_selftest.sh packages BUILD_DIR TARBALL_DIR
#        tests/checks/checks_selftest.sh cross-tarball CROSS_TARBALL_DIR OTHER_TARBALL_DIR
#        tests/checks/checks_selftest.sh old-host TARBALL_BUILD_DIR DYNAMIC_TVK_AR
#
#   programs  tests/only_c_library.sh and tests/exports_check.sh, on small
#             programs and shared objects made here (a CTest case)
#   itself    this self-test, on broken copies of those two checks: each
#             must make "programs" fail (a CTest case)
#   packages  packaging/check.sh, on packages made from the real ones with
#             one fault each (after the package and tarball workflows)
#   cross-tarball  packaging/check.sh --tarball, on a cross-built tarball
#             and on it with a program of the other tarball's machine
#   old-host  tests/old_host.sh, on a tarball and a job with one fault each
#             (after the tarball workflow; skipped as old_host.sh skips)
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
source_dir=$(cd "$here/../.." && pwd)
# Where the checks of programs are taken from ("itself" points it at broken
# copies).
checks_dir=${TVK_CHECKS_DIR:-$here}
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
status=0

# expect pass|fail WHAT COMMAND...: the command's verdict must be the one
# expected; its output is shown when it is not.  With $because set, a
# failure must also say it (the fault fails the check, not something else).
because=
expect() {
  local wanted=$1 what=$2
  shift 2
  local verdict=fail
  if "$@" >"$scratch/said" 2>&1; then verdict=pass; fi
  if [ "$verdict" = fail ] && [ -n "$because" ] && ! grep -qF -- "$because" "$scratch/said"; then
    verdict="fail without saying '$because'"
  fi
  because=
  if [ "$verdict" = "$wanted" ]; then
    echo "ok: $what: ${verdict}ed"
  else
    echo "WRONG: $what: ${verdict}ed, expected to ${wanted}:" >&2
    sed 's/^/  /' "$scratch/said" >&2
    status=1
  fi
}

programs() {
  local cc=${CC:-cc}
  printf 'int main(void) { return 0; }\n' >"$scratch/main.c"
  printf 'double f(double x);\nint main(void) { return (int)f(2.0); }\n' >"$scratch/libm.c"
  printf '#include <math.h>\ndouble f(double x) { return sqrt(x); }\n' >"$scratch/f.c"
  printf 'void _start(void) { for (;;) {} }\n' >"$scratch/start.c"
  "$cc" -o "$scratch/dynamic" "$scratch/main.c" || return 1
  "$cc" -o "$scratch/with-libm" "$scratch/libm.c" "$scratch/f.c" -Wl,--no-as-needed -lm || return 1
  # A position-independent program with no library at all still asks for
  # the program interpreter.
  "$cc" -nostdlib -fPIE -pie -o "$scratch/interpreted" "$scratch/start.c" || return 1
  local checks=$checks_dir/only_c_library.sh
  expect pass "only_c_library dynamic: a program of the C library alone" \
    sh "$checks" dynamic "$scratch/dynamic"
  because="libm"
  expect fail "only_c_library dynamic: a program that needs libm" \
    sh "$checks" dynamic "$scratch/with-libm"
  because="$scratch/dynamic"
  expect fail "only_c_library static: a dynamic program" sh "$checks" static "$scratch/dynamic"
  because="asks for a program interpreter"
  expect fail "only_c_library static: no library, but a program interpreter" \
    sh "$checks" static "$scratch/interpreted"
  if "$cc" -static -o "$scratch/static" "$scratch/main.c" 2>/dev/null; then
    expect pass "only_c_library static: a static program" sh "$checks" static "$scratch/static"
  fi

  # The interface, and then the interface with one internal function of C
  # linkage and one of C++ linkage.
  local public='pex_init pex_one find_a_file make_relative_prefix concat xmalloc'
  : >"$scratch/public.c"
  for name in $public; do printf 'void %s(void) {}\n' "$name" >>"$scratch/public.c"; done
  cp "$scratch/public.c" "$scratch/c-internal.c"
  printf 'long tvk_clone3(void) { return 0; }\n' >>"$scratch/c-internal.c"
  printf 'extern "C" {\n#include "public.c"\n}\nint pipe_cloexec(int *ends, bool b) { return 0; }\n' \
    >"$scratch/cxx-internal.cc"
  "$cc" -shared -fPIC -o "$scratch/public.so" "$scratch/public.c" || return 1
  "$cc" -shared -fPIC -o "$scratch/c-internal.so" "$scratch/c-internal.c" || return 1
  ${CXX:-c++} -shared -fPIC -o "$scratch/cxx-internal.so" "$scratch/cxx-internal.cc" -w || return 1
  local exports=$checks_dir/exports_check.sh
  expect pass "exports_check: the interface alone" sh "$exports" "$scratch/public.so" "$source_dir"
  because="exports the internal function tvk_clone3"
  expect fail "exports_check: tvk_clone3 exported" sh "$exports" "$scratch/c-internal.so" \
    "$source_dir"
  because="exports the internal function pipe_cloexec"
  expect fail "exports_check: pipe_cloexec(int*, bool) exported" \
    sh "$exports" "$scratch/cxx-internal.so" "$source_dir"
  # skipped.sh: each skipped case of a CTest log with its reason, and
  # nothing of the cases that ran.
  mkdir -p "$scratch/log-build/Testing/Temporary"
  cat >"$scratch/log-build/Testing/Temporary/LastTest.log" <<'LOG'
1/3 Testing: A.Ran
Output:
----------------------------------------------------------
[ RUN      ] A.Ran
<end of output>
Test Passed.
----------------------------------------------------------
2/3 Testing: A.Skipped
Output:
----------------------------------------------------------
[ RUN      ] A.Skipped
x.cc:1: Skipped
the reason given
[  SKIPPED ] A.Skipped (0 ms)
a line the case wrote after its reason
<end of output>
----------------------------------------------------------
Test Pass Reason:
Skip regular expression found in output. Regex=[\[  SKIPPED \]]
3/3 Testing: Script.Skipped
Output:
----------------------------------------------------------
what the script said last
<end of output>
----------------------------------------------------------
Test Pass Reason:
Skip return code found: 77
LOG
  printf '2 cases skipped:\n  A.Skipped: the reason given\n  Script.Skipped: what the script said last\n' \
    >"$scratch/skipped.expected"
  expect pass "skipped.sh: each skipped case with its reason" \
    sh -c 'sh "$1" "$2" | cmp -s - "$3"' sh "$here/skipped.sh" "$scratch/log-build" \
    "$scratch/skipped.expected"
  mkdir -p "$scratch/no-sources/support"
  because="no TVK_INTERNAL declaration found"
  expect fail "exports_check: sources that declare nothing internal" \
    sh "$exports" "$scratch/public.so" "$scratch/no-sources"
}

# Each broken copy of a check, and a compiler that cannot make the
# fixtures, must make "programs" fail: a self-test that passes them would
# pass a broken check in CI.
itself() {
  local cases=(
    "only_c_library.sh|exit 0|only_c_library.sh passes everything"
    "only_c_library.sh|exit 1|only_c_library.sh fails everything, saying nothing"
    "exports_check.sh|exit 0|exports_check.sh passes everything"
    "exports_check.sh|echo exports the internal function tvk_clone3; exit 1|exports_check.sh fails everything"
  )
  local entry script body what
  for entry in "${cases[@]}"; do
    IFS='|' read -r script body what <<<"$entry"
    local copy=$scratch/broken
    rm -rf "$copy"
    mkdir -p "$copy"
    cp "$here/only_c_library.sh" "$here/exports_check.sh" "$copy/"
    printf '#!/bin/sh\n%s\n' "$body" >"$copy/$script"
    expect fail "the self-test with $what" env TVK_CHECKS_DIR="$copy" bash "$0" programs
  done
  expect fail "the self-test with a compiler that cannot make its fixtures" \
    env CC=false bash "$0" programs
  expect pass "the self-test with the real checks" bash "$0" programs
}

# Rebuilds the .deb DEB as OUT after running the command on its unpacked
# tree (the tree is the command's last argument).
repack() {
  local deb=$1 out=$2
  shift 2
  rm -rf "$scratch/unpacked"
  dpkg-deb -R "$deb" "$scratch/unpacked" || return 1
  "$@" "$scratch/unpacked" || return 1
  (cd "$scratch/unpacked" && find . -type f ! -path './DEBIAN/*' -printf '%P\0' | sort -z |
    xargs -0 -r md5sum >DEBIAN/md5sums) || return 1
  dpkg-deb --root-owner-group -b "$scratch/unpacked" "$out" >/dev/null
}

# A build folder like BUILD with the program package replaced by a faulty
# one; check.sh on it must fail.
packages_case() {
  local what=$1 says=$2
  shift 2
  local fake=$scratch/fake-build
  rm -rf "$fake"
  mkdir -p "$fake/generated" "$fake/demo"
  cp "$build/CMakeCache.txt" "$fake/"
  cp "$build/generated/tvk_layout.sh" "$fake/generated/"
  cp "$build/demo/libzorvat.so" "$fake/demo/"
  cp "$development_deb" "$fake/"
  repack "$programs_deb" "$fake/$(basename "$programs_deb")" "$@" || {
    echo "WRONG: $what: the faulty package could not be made" >&2
    status=1
    return
  }
  because=$says
  expect fail "packaging/check.sh: $what" bash "$source_dir/packaging/check.sh" "$fake" "$tarball_dir"
}

# Writes into OUT the tarball of $tarball_dir rebuilt after running the
# command on its unpacked tree (the command's last argument).
rebuilt_tarball() {
  local out=$1 tree=$scratch/tarball-tree
  shift
  rm -rf "$tree"
  mkdir -p "$out" "$tree"
  local tarball top
  tarball=$(ls "$tarball_dir"/tvk-*.tar.gz | head -n 1)
  tar xzf "$tarball" -C "$tree" || return 1
  top=$(ls "$tree")
  "$@" "$tree/$top" && tar czf "$out/$(basename "$tarball")" -C "$tree" "$top"
}

# The tarball made faulty by the command; check.sh on it must fail.
tarball_case() {
  local what=$1 says=$2
  shift 2
  local fake=$scratch/fake-tarball-dir
  rm -rf "$fake"
  rebuilt_tarball "$fake" "$@" || {
    echo "WRONG: $what: the faulty tarball could not be made" >&2
    status=1
    return
  }
  because=$says
  expect fail "packaging/check.sh: $what" bash "$source_dir/packaging/check.sh" "$build" "$fake"
}

packages() {
  build=$(cd "$1" && pwd)
  tarball_dir=$(cd "$2" && pwd)
  # shellcheck disable=SC1091
  . "$build/generated/tvk_layout.sh"
  programs_deb=$(ls "$build"/tvk-wrappers_*.deb | head -n 1)
  development_deb=$(ls "$build"/libtvk-dev_*.deb | head -n 1)
  [ -f "$programs_deb" ] && [ -f "$development_deb" ] || {
    echo "no packages in $build" >&2
    return 1
  }
  local script_dir
  script_dir=$(dirname "$TVK_LAYOUT_CMAKE_SCRIPT")
  no_check() { rm "$1/usr/$script_dir/tvk-check-plugin"; }
  renamed_ar() { mv "$1/usr/$TVK_LAYOUT_BIN/tvk-ar" "$1/usr/$TVK_LAYOUT_BIN/tvk-ar.orig"; }
  no_recommends() { sed -i '/^Recommends:/d' "$1/DEBIAN/control"; }
  packages_case "no plugin check in the package" "lacks usr/$script_dir/tvk-check-plugin" no_check
  packages_case "tvk-ar only as tvk-ar.orig" "lacks usr/$TVK_LAYOUT_BIN/tvk-ar" renamed_ar
  packages_case "no Recommends" "tvk-wrappers recommends ''" no_recommends
  other_recommends() { sed -i 's/^Recommends:.*/Recommends: binutils/' "$1/DEBIAN/control"; }
  packages_case "Recommends naming another package" "tvk-wrappers recommends 'binutils'" \
    other_recommends
  local links=$TVK_LAYOUT_TOOL_LINKS link=$TVK_LAYOUT_TOOL_LINKS/$TVK_TARGET-nm
  absolute_link() { ln -sfn "/usr/$TVK_LAYOUT_BIN/tvk-nm" "$1/usr/$link"; }
  packages_case "a link of the folder of links made absolute" "lacks the link usr/$link" \
    absolute_link
  crossed_link() { ln -sfn "$(readlink "$1/usr/$links/$TVK_TARGET-ar")" "$1/usr/$link"; }
  packages_case "a link of the folder of links leading to another wrapper" \
    "lacks the link usr/$link" crossed_link
  tarball_absolute_link() { ln -sfn "/opt/tree/$TVK_LAYOUT_BIN/tvk-nm" "$1/$link"; }
  tarball_case "the tarball's link made absolute" "the tarball lacks the link $link" \
    tarball_absolute_link
  no_manual() { rm "$1/share/man/man1/tvk-ar.1.gz"; }
  tarball_case "the tarball without its manual" "the tarball lacks share/man/man1/tvk-ar.1.gz" \
    no_manual
  # The package's name for the target's binary utilities, as Debian spells
  # it: '_' becomes '-'.
  local named
  named=$(bash "$source_dir/packaging/check.sh" --recommends-for x86_64-linux-gnu)
  expect pass "packaging/check.sh names binutils-x86-64-linux-gnu for x86_64-linux-gnu" \
    test "$named" = binutils-x86-64-linux-gnu
}

# packaging/check.sh --tarball on a cross-built tarball, and on it with one
# program of another machine.
cross_tarball() {
  tarball_dir=$(cd "$1" && pwd)
  local other_dir
  other_dir=$(cd "$2" && pwd)
  build=$tarball_dir
  # shellcheck disable=SC1091
  . "$tarball_dir/generated/tvk_layout.sh"
  expect pass "packaging/check.sh --tarball: the cross-built tarball" \
    bash "$source_dir/packaging/check.sh" --tarball "$tarball_dir"
  local other_tree=$scratch/other-tree
  mkdir -p "$other_tree"
  tar xzf "$(ls "$other_dir"/tvk-*.tar.gz | head -n 1)" -C "$other_tree" || return 1
  other_nm() { cp "$other_tree"/*/"$TVK_LAYOUT_BIN/tvk-nm" "$1/$TVK_LAYOUT_BIN/tvk-nm"; }
  local fake=$scratch/fake-cross
  rm -rf "$fake"
  mkdir -p "$fake/generated"
  cp "$tarball_dir/CMakeCache.txt" "$fake/"
  cp "$tarball_dir/generated/tvk_layout.sh" "$fake/generated/"
  rebuilt_tarball "$fake" other_nm || {
    echo "WRONG: the faulty cross-built tarball could not be made" >&2
    status=1
    return
  }
  because="tvk-nm is not a program for"
  expect fail "packaging/check.sh --tarball: a tvk-nm of another machine" \
    bash "$source_dir/packaging/check.sh" --tarball "$fake"
}

old_host() {
  local tarball_build dynamic_ar
  tarball_build=$(cd "$1" && pwd)
  dynamic_ar=$2
  local said
  said=$(bash "$here/old_host.sh" "$tarball_build" "$dynamic_ar" 2>&1)
  if printf '%s\n' "$said" | grep -q '^SKIPPED '; then
    printf '%s\n' "$said"
    echo "SKIPPED the old host's self-test: the check itself is skipped here"
    return 0
  fi
  expect pass "old_host.sh: the real tarball" bash "$here/old_host.sh" "$tarball_build" "$dynamic_ar"

  # A dynamic program that fails for another reason than the C library.
  printf '#!/bin/sh\necho "tvk-ar: not found"\nexit 127\n' >"$scratch/not-libc"
  chmod +x "$scratch/not-libc"
  because="failed for another reason"
  expect fail "old_host.sh: the dynamic program failing for another reason" \
    bash "$here/old_host.sh" "$tarball_build" "$scratch/not-libc"

  # A tarball whose tvk-nm leaves one symbol out of the index it shows.
  local fake=$scratch/fake-tarball
  mkdir -p "$fake/generated" "$scratch/tree"
  cp "$tarball_build/generated/tvk_layout.sh" "$fake/generated/"
  local tarball
  tarball=$(ls "$tarball_build"/tvk-*.tar.gz | head -n 1)
  tar xzf "$tarball" -C "$scratch/tree"
  local top
  top=$(ls "$scratch/tree")
  # shellcheck disable=SC1091
  . "$tarball_build/generated/tvk_layout.sh"
  local bin=$scratch/tree/$top/$TVK_LAYOUT_BIN
  mv "$bin/tvk-nm" "$bin/tvk-nm.real"
  printf '#!/bin/sh\n"$(dirname "$0")/tvk-nm.real" "$@" | grep -v "^words_verdict "\n' >"$bin/tvk-nm"
  chmod +x "$bin/tvk-nm"
  tar czf "$fake/$(basename "$tarball")" -C "$scratch/tree" "$top"
  because="the archives' index lacks words_verdict"
  expect fail "old_host.sh: an index without words_verdict" \
    bash "$here/old_host.sh" "$fake" "$dynamic_ar"

  # A job whose program prints another line.
  local copy=$scratch/copy
  mkdir -p "$copy/lto_project"
  cp "$here"/../lto_project/{arith,words,main}.c "$copy/lto_project/"
  sed -i 's/printf("%d/printf("x%d/' "$copy/lto_project/main.c"
  grep -q 'printf("x%d' "$copy/lto_project/main.c" || {
    echo "WRONG: the job's program could not be changed" >&2
    status=1
  }
  because="the program printed"
  expect fail "old_host.sh: the program printing something else" \
    env TVK_LTO_PROJECT_DIR="$copy/lto_project" bash "$here/old_host.sh" "$tarball_build" \
    "$dynamic_ar"
}

case ${1:-} in
  programs) programs || status=1 ;;
  itself) itself || status=1 ;;
  packages) packages "$2" "$3" || status=1 ;;
  cross-tarball) cross_tarball "$2" "$3" || status=1 ;;
  old-host) old_host "$2" "$3" || status=1 ;;
  *)
    echo "usage: $0 programs | itself | packages BUILD_DIR TARBALL_DIR |" \
      "cross-tarball CROSS_TARBALL_DIR OTHER_TARBALL_DIR | old-host TARBALL_BUILD_DIR DYNAMIC_TVK_AR" >&2
    exit 2
    ;;
esac
exit $status
