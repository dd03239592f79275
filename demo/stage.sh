#!/bin/sh
# Lays out an installation the wrappers can find their way in:
#   PREFIX/bin/tvk-{ar,nm,ranlib}                       the wrappers
#   PREFIX/lib/tvk/TARGET/VERSION/                      the lib directory
#   PREFIX/libexec/tvk/TARGET/VERSION/libzorvat.so      the plugin
#   PREFIX/TARGET/bin/{ar,nm,ranlib}                    the target's tools
# The demo, the tests and the benchmark all stage through this script.  TOOLS
# says what stands in for the target's tools:
#   link       symbolic links to the host's ar, nm and ranlib (the default)
#   logged     copies of the host's tools, each behind a script that first
#              prints the arguments it received; copies do not find the host's
#              own plugin directory, so they read only what the plugin given
#              lets them
#   copy:FILE  copies of FILE under the three names
#   none       nothing: TARGET/bin stays empty
# The plugin is copied, or linked when it is given as link:PATH.
#
# usage: stage.sh PREFIX TARGET VERSION PLUGIN WRAPPER...   (env TOOLS=...)
set -eu
prefix=$1 target=$2 version=$3 plugin=$4
shift 4
tools=${TOOLS:-link}

# The prefix is removed first: never the root or an empty name.
case $prefix in
  '' | *[!/]*) ;;
  *) echo "stage.sh: refusing to stage over '$prefix'" >&2; exit 1 ;;
esac
[ -n "$prefix" ] || { echo "stage.sh: empty prefix" >&2; exit 1; }
rm -rf "$prefix"
plugin_dir=$prefix/libexec/tvk/$target/$version
mkdir -p "$prefix/bin" "$prefix/lib/tvk/$target/$version" "$plugin_dir" "$prefix/$target/bin"
for wrapper in "$@"; do
  cp "$wrapper" "$prefix/bin/"
done
case $plugin in
  link:*) ln -s "${plugin#link:}" "$plugin_dir/libzorvat.so" ;;
  *) cp "$plugin" "$plugin_dir/libzorvat.so" ;;
esac
for tool in ar nm ranlib; do
  case $tools in
    none) ;;
    copy:*) cp "${tools#copy:}" "$prefix/$target/bin/$tool" ;;
    link) ln -s "$(command -v "$tool")" "$prefix/$target/bin/$tool" ;;
    logged)
      host=$(command -v "$tool")
      mkdir -p "$prefix/$target/libexec"
      cp "$(readlink -f "$host")" "$prefix/$target/libexec/$tool"
      # The copy's path goes into the script as one single-quoted word.
      real=$(printf '%s' "$prefix/$target/libexec/$tool" | sed "s/'/'\\\\''/g")
      cat > "$prefix/$target/bin/$tool" <<SCRIPT
#!/bin/sh
# Stand-in for the target's $tool: shows what it was given, then runs it.
printf '  [%s received:' "$tool" >&2
for argument in "\$@"; do printf ' %s' "\$argument" >&2; done
printf ']\n' >&2
exec '$real' "\$@"
SCRIPT
      chmod 755 "$prefix/$target/bin/$tool"
      ;;
    *) echo "stage.sh: unknown TOOLS=$tools" >&2; exit 1 ;;
  esac
done
