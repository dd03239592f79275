#!/usr/bin/env bash
# install-deps.sh on a table of systems described by stand-ins for
# dpkg-query, apt-cache, apt-get, id and sudo: for Debian 11, 12 and 13 (the
# package clang depends on, whether gold is a package of its own), as root
# and through sudo, the packages it asks apt-get for, how it calls apt-get,
# and on a system that has everything, that it asks for nothing and says
# nothing.
#
# usage: tests/checks/install_deps_test.sh
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
script=$here/../../install-deps.sh
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
status=0

# The stand-ins read the system they describe from the environment:
#   FAKE_INSTALLED      packages installed (space-separated), or "all"
#   FAKE_UNAVAILABLE    packages apt has no candidate for
#   FAKE_CLANG_DEPENDS  what the package clang depends on
#   FAKE_UID            what id -u says
#   FAKE_NO_LISTS       set: apt-cache knows no package's dependencies
# and log each apt-get, sudo and debootstrap call to $FAKE_LOG.
stand_ins=$scratch/bin
mkdir -p "$stand_ins"
cat >"$stand_ins/dpkg-query" <<'STANDIN'
#!/bin/sh
# dpkg-query -W -f FORMAT PACKAGE
package=$4
case " $FAKE_INSTALLED " in
  *" all "* | *" $package "*) ;;
  *) exit 1 ;;
esac
case $3 in
  *Status*) echo "install ok installed" ;;
  *Depends*) [ "$package" = clang ] && echo "$FAKE_CLANG_DEPENDS" ;;
esac
STANDIN
cat >"$stand_ins/apt-cache" <<'STANDIN'
#!/bin/sh
case $1 in
  policy)
    case " $FAKE_UNAVAILABLE " in
      *" $2 "*) printf '%s:\n  Installed: (none)\n  Candidate: (none)\n' "$2" ;;
      *) printf '%s:\n  Installed: (none)\n  Candidate: 1.0-1\n' "$2" ;;
    esac ;;
  depends)
    # Without package lists (never updated) apt-cache knows no dependency.
    [ "$2" = clang ] && [ -z "${FAKE_NO_LISTS:-}" ] || exit 0
    echo clang
    printf '%s\n' "$FAKE_CLANG_DEPENDS" | tr ',' '\n' | sed 's/ *(.*//; s/^ */  Depends: /' ;;
esac
STANDIN
cat >"$stand_ins/apt-get" <<'STANDIN'
#!/bin/sh
echo "apt-get DEBIAN_FRONTEND=${DEBIAN_FRONTEND:-} $*" >>"$FAKE_LOG"
STANDIN
cat >"$stand_ins/sudo" <<'STANDIN'
#!/bin/sh
echo "sudo $*" >>"$FAKE_LOG"
# sudo keeps none of the caller's variables.
exec env -u DEBIAN_FRONTEND "$@"
STANDIN
cat >"$stand_ins/id" <<'STANDIN'
#!/bin/sh
[ "$1" = -u ] && echo "$FAKE_UID"
STANDIN
cat >"$stand_ins/debootstrap" <<'STANDIN'
#!/bin/sh
echo "debootstrap $*" >>"$FAKE_LOG"
exit 1
STANDIN
chmod +x "$stand_ins"/*

# Roots already made: install-deps.sh makes none.
roots=$scratch/roots
mkdir -p "$roots/old" "$roots/new"
touch "$roots/old/.tvk-root-complete" "$roots/new/.tvk-root-complete"

# run LEVEL UID: install-deps.sh at LEVEL; its output in $scratch/said, the
# packages it asked for, sorted, in $scratch/asked.
run() {
  : >"$scratch/log"
  env -i PATH="$stand_ins:/usr/bin:/bin" FAKE_LOG="$scratch/log" FAKE_UID="$2" \
    FAKE_INSTALLED="$installed" FAKE_UNAVAILABLE="$unavailable" FAKE_CLANG_DEPENDS="$depends" \
    FAKE_NO_LISTS="${no_lists:-}" \
    TVK_OLD_HOST_ROOT="${old_root:-$roots/old}" TVK_NEW_HOST_ROOT="$roots/new" \
    sh "$script" "$1" >"$scratch/said" 2>&1
  sed -n 's/^apt-get .* install -y -qq --no-install-recommends //p' "$scratch/log" |
    tr ' ' '\n' | sed '/^$/d' | sort >"$scratch/asked"
}

check() {
  local what=$1 wanted=$2
  if [ "$wanted" = yes ]; then
    echo "ok: $what"
  else
    echo "WRONG: $what" >&2
    sed 's/^/  said: /' "$scratch/said" >&2
    sed 's/^/  log: /' "$scratch/log" >&2
    status=1
  fi
}
yes_if() { if "$@"; then echo yes; else echo no; fi; }
asked_for() { grep -qx "$1" "$scratch/asked"; }
asked_nothing_of() { ! grep -qx "$1" "$scratch/asked"; }

test_packages="cmake ninja-build g++ make binutils libgtest-dev nlohmann-json3-dev groff-base
pkgconf dpkg-dev clang binutils-hppa-linux-gnu meson autoconf automake libtool bubblewrap
bazel-bootstrap bazel-bootstrap-source default-jdk-headless clang-format clang-tidy"

# system: NAME, what clang depends on, LLVM version, gold a package of its own
systems=(
  "Debian 11|clang-13 (>= 13)|13|no"
  "Debian 12|clang-14 (>= 14)|14|no"
  "Debian 13|clang-19 (>= 19)|19|yes"
  "clang-N not its first dependency|libc6 (>= 2.34), clang-16 (>= 16)|16|no"
)
for system in "${systems[@]}"; do
  IFS='|' read -r name depends llvm gold <<<"$system"
  unavailable=
  [ "$gold" = yes ] || unavailable=binutils-gold
  for uid in 0 1000; do
    who=root
    [ "$uid" = 0 ] || who="through sudo"
    installed=
    run test "$uid"
    for package in $test_packages llvm-$llvm-linker-tools lld-$llvm; do
      check "$name, $who, test: asks for $package" "$(yes_if asked_for "$package")"
    done
    if [ "$gold" = yes ]; then
      check "$name, $who, test: asks for gold, a package of its own" \
        "$(yes_if asked_for binutils-gold)"
    else
      check "$name, $who, test: no gold package (binutils has it)" \
        "$(yes_if asked_nothing_of binutils-gold)"
    fi
    check "$name, $who: apt-get told to ask nothing" \
      "$(yes_if test "$(grep -c '^apt-get DEBIAN_FRONTEND=noninteractive ' "$scratch/log")" = \
        "$(grep -c '^apt-get ' "$scratch/log")")"
    if [ "$uid" = 0 ]; then
      check "$name, root: no sudo" "$(yes_if test "$(grep -c '^sudo ' "$scratch/log")" = 0)"
    else
      check "$name, through sudo: every apt-get through sudo" \
        "$(yes_if test "$(grep -c '^sudo ' "$scratch/log")" = "$(grep -c '^apt-get ' "$scratch/log")")"
    fi

    # With clang installed its version is read from the installed package,
    # whatever apt's lists hold.
    installed=clang no_lists=1
    run test "$uid"
    no_lists=
    check "$name, $who, clang installed: asks for LLVM $llvm's plugin and lld" \
      "$(if asked_for "llvm-$llvm-linker-tools" && asked_for "lld-$llvm"; then echo yes; else echo no; fi)"

    installed=
    run ci "$uid"
    for package in valgrind lintian debootstrap libclang-rt-$llvm-dev lld-$llvm \
      libc6-dev-arm64-cross libgcc-14-dev-arm64-cross libstdc++-14-dev-arm64-cross \
      qemu-user-static; do
      check "$name, $who, ci: asks for $package" "$(yes_if asked_for "$package")"
    done

    # Everything there: nothing asked, nothing said.
    installed=all
    run ci "$uid"
    check "$name, $who, everything installed: no apt-get" \
      "$(yes_if test ! -s "$scratch/log")"
    check "$name, $who, everything installed: says nothing" "$(yes_if test ! -s "$scratch/said")"
  done
done

# A root is made only as root: through sudo it is said, never attempted.
depends="clang-14 (>= 14)" unavailable=binutils-gold installed=all
old_root=$scratch/missing-root
run ci 1000
check "ci through sudo, a root missing: no debootstrap" \
  "$(yes_if test "$(grep -c debootstrap "$scratch/log")" = 0)"
check "ci through sudo, a root missing: says why" \
  "$(yes_if grep -q 'debootstrap needs root' "$scratch/said")"
run ci 0
check "ci as root, a root missing: debootstrap" "$(yes_if grep -q '^debootstrap ' "$scratch/log")"
old_root=

exit $status
