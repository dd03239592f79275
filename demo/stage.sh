#!/bin/sh
# Lays out an installation the wrappers can find their way in:
#   PREFIX/bin/tvk-{ar,nm,ranlib}                       the wrappers
#   PREFIX/lib/tvk/TARGET/VERSION/                      the lib directory
#   PREFIX/libexec/tvk/TARGET/VERSION/libzorvat.so      the plugin
#   PREFIX/TARGET/bin/{ar,nm,ranlib}                    the target's tools
# The host's ar, nm and ranlib stand in for the target's tools.
#
# usage: stage.sh PREFIX TARGET VERSION PLUGIN WRAPPER...
set -eu
prefix=$1 target=$2 version=$3 plugin=$4
shift 4

rm -rf "$prefix"
mkdir -p "$prefix/bin" "$prefix/lib/tvk/$target/$version" \
  "$prefix/libexec/tvk/$target/$version" "$prefix/$target/bin"
for wrapper in "$@"; do
  cp "$wrapper" "$prefix/bin/"
done
cp "$plugin" "$prefix/libexec/tvk/$target/$version/libzorvat.so"
for tool in ar nm ranlib; do
  ln -s "$(command -v "$tool")" "$prefix/$target/bin/$tool"
done
