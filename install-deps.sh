#!/bin/sh
# Installs from Debian's packages what building and testing need, and only
# what is missing: with everything in place it changes nothing and needs no
# privileges.  Runs apt-get as root, through sudo when not root.  The same
# choices hold on Debian 11, 12 and 13: gold is asked for where it is a
# package of its own, and LLVM's linker plugin and lld are those of the LLVM
# version that the system's default clang uses.
#
# usage: ./install-deps.sh [build | test | ci]
#   build  (the default) what the programs and the demo need
#   test   and what the tests need; the optional packages let more cases
#          run (those without them are skipped by name), so one that cannot
#          be installed is reported and passed over
#   ci     and what CI's other steps need (sanitizers, valgrind, fuzzing,
#          the package check, the source checks), a Debian 11 root for the
#          older-host check (tests/checks/old_host.sh) and a Debian 13 root for the
#          test command on the newest release (tests/checks/in_root.sh), each made
#          once with debootstrap under /var/cache/tvk (TVK_OLD_HOST_ROOT,
#          TVK_NEW_HOST_ROOT), outside the clone, so that later runs reuse it
set -eu
level=${1:-build}
case $level in
  build | test | ci) ;;
  *)
    echo "usage: $0 [build | test | ci]" >&2
    exit 2
    ;;
esac

if [ "$(id -u)" = 0 ]; then
  as_root=
elif command -v sudo >/dev/null 2>&1; then
  as_root=sudo
else
  as_root=none
fi
# sudo keeps no variable of the caller's: debconf is told through env.
apt_get() {
  $as_root env DEBIAN_FRONTEND=noninteractive apt-get "$@"
}

installed() {
  dpkg-query -W -f '${Status}\n' "$1" 2>/dev/null | grep -q ' installed$'
}
# A package that apt can install here: a real one, not only a name that
# another package provides.
available() {
  apt-cache policy "$1" 2>/dev/null | grep -q 'Candidate: [^(]'
}
missing() {
  for package in "$@"; do
    installed "$package" || echo "$package"
  done
}

# The package lists, read once when a choice needs them and they are empty.
lists_read=no
read_lists() {
  [ "$lists_read" = no ] || return 0
  lists_read=yes
  if ! available dpkg && [ "$as_root" != none ]; then apt_get update -qq || true; fi
}

# The LLVM version of the system's default clang: the installed one's, else
# the one that the package clang depends on.
llvm_version() {
  version=$(dpkg-query -W -f '${Depends}\n' clang 2>/dev/null |
    sed -n 's/^\(.*, \)\{0,1\}clang-\([0-9][0-9]*\)\([ ,].*\)\{0,1\}$/\2/p' | head -n 1)
  if [ -z "$version" ]; then
    read_lists
    version=$(apt-cache depends clang 2>/dev/null | sed -n 's/^ *Depends: clang-\([0-9][0-9]*\)$/\1/p' |
      head -n 1)
  fi
  echo "$version"
}

required="cmake ninja-build g++ make binutils"
optional="clang"
llvm=$(llvm_version)
[ -z "$llvm" ] || optional="$optional llvm-$llvm-linker-tools lld-$llvm"
if [ "$level" != build ]; then
  required="$required libgtest-dev nlohmann-json3-dev groff-base pkgconf dpkg-dev"
  # The target's binary utilities (never a cross compiler: it would bring
  # wrappers of its own), the build systems the wrappers are tried in, the
  # sandbox, and the source checks.
  optional="$optional binutils-hppa-linux-gnu meson autoconf automake libtool bubblewrap"
  # Bazel's remote worker is compiled from its sources with a JDK.
  optional="$optional bazel-bootstrap bazel-bootstrap-source default-jdk-headless"
  optional="$optional clang-format clang-tidy"
  # Gold is part of binutils up to Debian 12, a package of its own from 13.
  installed binutils-gold || { read_lists && available binutils-gold; } &&
    required="$required binutils-gold"
  if [ "$level" = ci ]; then
    required="$required valgrind lintian clang-format clang-tidy debootstrap"
    [ -z "$llvm" ] || optional="$optional libclang-rt-$llvm-dev"
    # The tree for aarch64 hosts: clang and lld for the target, the arm64
    # cross C library and compiler runtime (libraries only: no compiler for
    # the target), and the emulator that runs it here.
    [ -z "$llvm" ] || required="$required lld-$llvm"
    required="$required libc6-dev-arm64-cross qemu-user-static"
    for gcc in 14 13 12; do
      if installed libgcc-$gcc-dev-arm64-cross || { read_lists && available libgcc-$gcc-dev-arm64-cross; }; then
        required="$required libgcc-$gcc-dev-arm64-cross libstdc++-$gcc-dev-arm64-cross"
        break
      fi
    done
  fi
fi
# shellcheck disable=SC2086
missing_required=$(missing $required)
# shellcheck disable=SC2086
missing_optional=$(missing $optional)

# Debian's archive as apt is configured here: the first ".../debian" of the
# system's sources.  No other address is ever taken.
debian_mirror() {
  mirror=$(sed -n 's/^URIs: *\([^ ]*\/debian\/*\)\( .*\)\{0,1\}$/\1/p; s/^deb  *\(\[[^]]*\] *\)\{0,1\}\([^ ]*\/debian\/*\) .*/\2/p' \
    /etc/apt/sources.list.d/*.sources /etc/apt/sources.list.d/*.list /etc/apt/sources.list \
    2>/dev/null | head -n 1)
  if [ -z "$mirror" ]; then
    echo "install-deps.sh: no Debian archive in /etc/apt/sources.list or /etc/apt/sources.list.d" >&2
    return 1
  fi
  echo "$mirror"
}

# Makes a Debian root at $1 with debootstrap, once: suite $2, packages $3,
# then the command $4 run in it (empty: none).  A root that cannot be made is
# reported, and the checks that need it skip outside CI (tests/README.md).
make_root() {
  root=$1 suite=$2 packages=$3 then_run=$4
  [ ! -e "$root/.tvk-root-complete" ] || return 0
  if [ "$as_root" != "" ]; then
    echo "install-deps.sh: no Debian $suite root at $root (debootstrap needs root)" >&2
    return 0
  fi
  mirror=$(debian_mirror) || return 1
  include=${packages:+--include=$packages}
  echo "+ debootstrap --variant=minbase $include $suite $root $mirror"
  rm -rf "$root.tmp"
  mkdir -p "$(dirname "$root")"
  if debootstrap --variant=minbase $include "$suite" "$root.tmp" "$mirror" \
    >"$root.log" 2>&1 && { [ -z "$then_run" ] || chroot "$root.tmp" /bin/sh -c "$then_run" >>"$root.log" 2>&1; }; then
    touch "$root.tmp/.tvk-root-complete"
    rm -rf "$root"
    mv "$root.tmp" "$root"
  else
    echo "install-deps.sh: the Debian $suite root could not be made (see $root.log)" >&2
    rm -rf "$root.tmp"
  fi
}

make_roots() {
  [ "$level" = ci ] || return 0
  # Debian 11 (glibc 2.31) with its own binary utilities, clang-13 and LLVM
  # 13's gold plugin.  Its binary utilities lose the automatic plugin that
  # llvm-13-linker-tools gives them, as a cross toolchain's have none: only
  # a wrapper's --plugin then indexes bitcode.
  make_root "${TVK_OLD_HOST_ROOT:-/var/cache/tvk/bullseye}" bullseye \
    binutils,clang-13,llvm-13-linker-tools,libc6-dev 'rm -f /usr/lib/bfd-plugins/*'
  # Debian 13: a plain system, on which tests/checks/in_root.sh runs the README's
  # test command, which installs what it needs there itself.
  make_root "${TVK_NEW_HOST_ROOT:-/var/cache/tvk/trixie}" trixie '' ''
}

if [ -z "$missing_required$missing_optional" ]; then
  make_roots
  exit 0
fi

if [ "$as_root" = none ]; then
  echo "install-deps.sh: missing:" $missing_required $missing_optional >&2
  echo "install-deps.sh: run it as root, or install them with apt-get" >&2
  exit 1
fi
echo "+ apt-get install" $missing_required $missing_optional
[ "$lists_read" = yes ] || apt_get update -qq || true
if [ -n "$missing_required" ]; then
  # shellcheck disable=SC2086
  apt_get install -y -qq --no-install-recommends $missing_required
fi
for package in $missing_optional; do
  apt_get install -y -qq --no-install-recommends "$package" ||
    echo "install-deps.sh: could not install $package; the cases that need it are skipped" >&2
done
make_roots
