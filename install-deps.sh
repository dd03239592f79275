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
#          the package check, the source checks)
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
      optional="$optional libclang-rt-14-dev"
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
[ -n "$missing_required$missing_optional" ] || exit 0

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
