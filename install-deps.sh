#!/bin/sh
# Installs from Debian's packages what building and testing need, and only
# what is missing: with everything in place it changes nothing and needs no
# privileges.  Runs apt-get as root, through sudo when not root.
#
# usage: ./install-deps.sh [build | test | ci]
#   build  (the default) what the programs and the demo need
#   test   and what the tests need; the optional packages let more cases
#          run (those without them are skipped by name), so one that cannot
#          be installed is reported and passed over
#   ci     and what CI's other steps need (sanitizers, valgrind, fuzzing,
#          the package check, the source checks), and a Debian 11 root for
#          the older-host check (tests/old_host.sh), made once with
#          debootstrap at TVK_OLD_HOST_ROOT (/var/cache/tvk/bullseye), outside
#          the clone, so that later runs reuse it
set -eu
level=${1:-build}

required="cmake ninja-build g++ make binutils"
optional="clang llvm-14-linker-tools lld-14"
case $level in
  build) ;;
  test | ci)
    required="$required libgtest-dev groff-base pkgconf dpkg-dev"
    # The target's binary utilities (never a cross compiler: it would bring
    # wrappers of its own), the build systems the wrappers are tried in, the
    # sandbox, and the source checks.
    optional="$optional binutils-hppa-linux-gnu meson autoconf automake libtool bubblewrap"
    # Bazel's remote worker is compiled from its sources with a JDK.
    optional="$optional bazel-bootstrap bazel-bootstrap-source default-jdk-headless"
    optional="$optional clang-format clang-tidy"
    if [ "$level" = ci ]; then
      required="$required valgrind lintian clang-format clang-tidy"
      optional="$optional libclang-rt-14-dev debootstrap"
    fi
    ;;
  *)
    echo "usage: $0 [build | test | ci]" >&2
    exit 2
    ;;
esac

missing() {
  for package in "$@"; do
    dpkg-query -W -f '${Status}\n' "$package" 2>/dev/null | grep -q ' installed$' ||
      echo "$package"
  done
}
# shellcheck disable=SC2086
missing_required=$(missing $required)
# shellcheck disable=SC2086
missing_optional=$(missing $optional)

# The older host: Debian 11 (glibc 2.31) with its own binary utilities,
# clang-13 and LLVM 13's gold plugin, from Debian's archive as apt is
# configured here.  Its binary utilities lose the automatic plugin that
# llvm-13-linker-tools gives them, as a cross toolchain's have none: only a
# wrapper's --plugin then indexes bitcode.  A root that cannot be made is
# reported, and the check that needs it skips.
old_host_root=${TVK_OLD_HOST_ROOT:-/var/cache/tvk/bullseye}
make_old_host_root() {
  [ "$level" = ci ] && [ ! -x "$old_host_root/usr/bin/clang-13" ] || return 0
  if [ "$(id -u)" != 0 ] || ! command -v debootstrap >/dev/null 2>&1; then
    echo "install-deps.sh: no Debian 11 root at $old_host_root (needs root and debootstrap)" >&2
    return 0
  fi
  mirror=$(sed -n 's/^URIs: *\(.*\/debian\/*\)$/\1/p; s/^deb  *\([^ ]*\/debian\/*\) .*/\1/p' \
    /etc/apt/sources.list.d/*.sources /etc/apt/sources.list 2>/dev/null | head -n 1)
  echo "+ debootstrap --variant=minbase bullseye $old_host_root ${mirror:-http://deb.debian.org/debian}"
  rm -rf "$old_host_root.tmp"
  mkdir -p "$(dirname "$old_host_root")"
  if debootstrap --variant=minbase --include=binutils,clang-13,llvm-13-linker-tools,libc6-dev \
    bullseye "$old_host_root.tmp" "${mirror:-http://deb.debian.org/debian}" >"$old_host_root.log" 2>&1; then
    rm -f "$old_host_root.tmp"/usr/lib/bfd-plugins/*
    rm -rf "$old_host_root"
    mv "$old_host_root.tmp" "$old_host_root"
  else
    echo "install-deps.sh: debootstrap failed (see $old_host_root.log); the older-host check skips" >&2
    rm -rf "$old_host_root.tmp"
  fi
}

if [ -z "$missing_required$missing_optional" ]; then
  make_old_host_root
  exit 0
fi

if [ "$(id -u)" = 0 ]; then
  as_root=
elif command -v sudo >/dev/null 2>&1; then
  as_root=sudo
else
  echo "install-deps.sh: missing:" $missing_required $missing_optional >&2
  echo "install-deps.sh: run it as root, or install them with apt-get" >&2
  exit 1
fi
export DEBIAN_FRONTEND=noninteractive
echo "+ apt-get install" $missing_required $missing_optional
$as_root apt-get update -qq || true
if [ -n "$missing_required" ]; then
  # shellcheck disable=SC2086
  $as_root apt-get install -y -qq --no-install-recommends $missing_required
fi
for package in $missing_optional; do
  $as_root apt-get install -y -qq --no-install-recommends "$package" ||
    echo "install-deps.sh: could not install $package; the cases that need it are skipped" >&2
done
make_old_host_root
