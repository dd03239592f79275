#!/bin/sh
# Lays out an installation the wrappers can find their way in.  The layout
# comes as arguments, each relative to PREFIX, in the build's own terms
# (TVK_STAGE_LAYOUT in CMake; the same values in generated/tvk_layout.sh):
#   BIN          the wrappers
#   LIB_VERSION  the lib directory's TARGET/VERSION, left empty
#   PLUGIN_DIR   where the plugin goes, as libzorvat.so
#   TOOLS        the target's tools: ar, nm and ranlib
# The demo, the tests and the benchmark all stage through this script.  TOOLS
# (in the environment) says what stands in for the target's tools:
#   link       symbolic links to the host's ar, nm and ranlib (the default)
#   logged     copies of the host's tools, each behind a bash script that
#              first prints the arguments it received and then runs the copy
#              under the script's own name; copies do not find the host's own
#              plugin directory, so they read only what the plugin given lets
#              them
#   copy:FILE  copies of FILE under the three names
#   none       nothing: the tools' directory stays empty
# The plugin is copied, or linked when it is given as link:PATH.
#
# usage: stage.sh PREFIX BIN LIB_VERSION PLUGIN_DIR TOOLS PLUGIN WRAPPER...   (env TOOLS=...)
set -eu
prefix=$1 bin=$2 lib_version=$3 plugin_dir=$4 tool_dir=$5 plugin=$6
shift 6
tools=${TOOLS:-link}

# The prefix is removed first: never the root or an empty name.
case $prefix in
  '' | *[!/]*) ;;
  *) echo "stage.sh: refusing to stage over '$prefix'" >&2; exit 1 ;;
esac
[ -n "$prefix" ] || { echo "stage.sh: empty prefix" >&2; exit 1; }
rm -rf "$prefix"
bin=$prefix/$bin plugin_dir=$prefix/$plugin_dir tool_dir=$prefix/$tool_dir
mkdir -p "$bin" "$prefix/$lib_version" "$plugin_dir" "$tool_dir"
for wrapper in "$@"; do
  cp "$wrapper" "$bin/"
done
case $plugin in
  link:*) ln -s "${plugin#link:}" "$plugin_dir/libzorvat.so" ;;
  *) cp "$plugin" "$plugin_dir/libzorvat.so" ;;
esac
for tool in ar nm ranlib; do
  case $tools in
    none) ;;
    copy:*) cp "${tools#copy:}" "$tool_dir/$tool" ;;
    link) ln -s "$(command -v "$tool")" "$tool_dir/$tool" ;;
    logged)
      host=$(command -v "$tool")
      copies=$(dirname "$tool_dir")/libexec
      mkdir -p "$copies"
      cp "$(readlink -f "$host")" "$copies/$tool"
      # The copy's path goes into the script as one single-quoted word.
      real=$(printf '%s' "$copies/$tool" | sed "s/'/'\\\\''/g")
      cat > "$tool_dir/$tool" <<SCRIPT
#!/bin/bash
# Stand-in for the target's $tool: shows what it was given, then runs it
# under the name it was called by, which its messages then show.
printf '  [%s received:' "$tool" >&2
for argument in "\$@"; do printf ' %s' "\$argument" >&2; done
printf ']\n' >&2
exec -a "\$0" '$real' "\$@"
SCRIPT
      chmod 755 "$tool_dir/$tool"
      ;;
    *) echo "stage.sh: unknown TOOLS=$tools" >&2; exit 1 ;;
  esac
done
