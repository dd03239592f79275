#!/bin/sh
# Lays out an installation the wrappers can find their way in:
#   PREFIX/bin/tvk-{ar,nm,ranlib}                       the wrappers
#   PREFIX/lib/tvk/TARGET/VERSION/                      the lib directory
#   PREFIX/libexec/tvk/TARGET/VERSION/libzorvat.so      the plugin
#   PREFIX/TARGET/bin/{ar,nm,ranlib}                    the target's tools
# The host's ar, nm and ranlib stand in for the target's tools.  TOOLS says how:
#   link    symbolic links to the host's tools (the default)
#   logged  copies of them, each behind a script that first prints the
#           arguments it received; copies do not find the host's own plugin
#           directory, so they read only what the plugin given lets them
# The plugin is copied, or linked when it is given as link:PATH.
#
# usage: stage.sh PREFIX TARGET VERSION PLUGIN WRAPPER...   (env TOOLS=link|logged)
set -eu
prefix=$1 target=$2 version=$3 plugin=$4
shift 4
tools=${TOOLS:-link}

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
  host=$(command -v "$tool")
  case $tools in
    link) ln -s "$host" "$prefix/$target/bin/$tool" ;;
    logged)
      mkdir -p "$prefix/$target/libexec"
      cp "$(readlink -f "$host")" "$prefix/$target/libexec/$tool"
      cat > "$prefix/$target/bin/$tool" <<SCRIPT
#!/bin/sh
# Stand-in for the target's $tool: shows what it was given, then runs it.
printf '  [%s received:' "$tool" >&2
for argument in "\$@"; do printf ' %s' "\$argument" >&2; done
printf ']\n' >&2
exec "$prefix/$target/libexec/$tool" "\$@"
SCRIPT
      chmod 755 "$prefix/$target/bin/$tool"
      ;;
    *) echo "stage.sh: unknown TOOLS=$tools" >&2; exit 1 ;;
  esac
done
