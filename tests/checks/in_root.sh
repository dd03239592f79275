#!/usr/bin/env bash
# Runs the README's test command, as a new user would, in another Debian
# release's root: the sources are copied into the root without any build
# tree, the command installs there what it needs, and every real build must
# run (CI=true, as in CI).  The root lives outside the clone and is made
# once by `install-deps.sh ci` (TVK_NEW_HOST_ROOT, by default
# /var/cache/tvk/trixie); what the command installs stays there for the next
# run.  The root's /proc, /dev and /tmp are mounted in a private mount
# namespace, so they go away with it, whatever ends the run.
#
# usage: tests/checks/in_root.sh ROOT [VARIABLE=VALUE...]
#   the variables are handed to the command (CC=clang CXX=clang++, say)
#
# Needs root (chroot); without the root or the privilege it fails, as CI
# must not pass a run that tested nothing.
set -euo pipefail
root=$1
shift
source=$(cd "$(dirname "$0")/../.." && pwd)
[ -e "$root/.tvk-root-complete" ] || { echo "in_root.sh: no complete Debian root at $root" >&2; exit 1; }
[ "$(id -u)" = 0 ] || { echo "in_root.sh: entering $root needs root" >&2; exit 1; }

test_command=$(awk '/<!-- test-command -->/{getline; getline; print; exit}' "$source/README.md")
[ -n "$test_command" ] || { echo "in_root.sh: no test command found in README.md" >&2; exit 1; }

# The sources as committed or changed, never a build tree of this host nor a
# file that was never added.
rm -rf "$root/src/tvk"
mkdir -p "$root/src/tvk"
(cd "$source" && git ls-files -z --cached |
  tar --null --files-from=- --ignore-failed-read -cf -) | tar -xf - -C "$root/src/tvk"
cp /etc/resolv.conf "$root/etc/resolv.conf" 2>/dev/null || true

echo "+ (in $root) $test_command"
unshare --mount --propagation private -- /bin/sh -eu -c '
  root=$1
  shift
  mount -t proc proc "$root/proc"
  mount --rbind /dev "$root/dev"
  mount -t tmpfs tmpfs "$root/tmp"
  mount -t sysfs sysfs "$root/sys"
  exec chroot "$root" /usr/bin/env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/root \
    LANG=C.UTF-8 CI=true TVK_REQUIRE_REAL_BUILDS=1 "$@"
' in_root "$root" CTEST_PARALLEL_LEVEL="${CTEST_PARALLEL_LEVEL:-$(nproc)}" "$@" /bin/sh -c "cd /src/tvk && $test_command"
