#!/bin/sh
# usage: exports_check.sh SHARED_OBJECT SOURCE_DIR
# The library linked into a shared object exports its interface and none of
# the functions its sources share among themselves: those named here, and
# every other function that a header under SOURCE_DIR declares TVK_INTERNAL.
so=$1
src=$2
exports=$(nm -D --defined-only "$so" | awk '{print $3}' | c++filt) || exit 1
declared=$(cd "$src" && grep -rh --include='*.h' 'TVK_INTERNAL' support pex filefind |
  grep -v '#define' | sed -nE 's/.*[^A-Za-z0-9_]([A-Za-z_][A-Za-z0-9_]*)\(.*/\1/p')
if [ -z "$declared" ]; then
  echo "no TVK_INTERNAL declaration found under $src" >&2
  exit 1
fi
internals=$(printf '%s\n' $declared split_directories split_directories_into \
  make_relative_prefix_1 stage_file_name stage_file_name_creates set_next_input_path \
  release_next_input_path make_room_for_child pex_get_status_and_time pipe_cloexec \
  mkstemps_cloexec executed_path allocator_total prepare_error_descriptions \
  error_description walk_list next_list_component list_entry_directory append_one \
  tvk_clone3 | sort -u)
status=0
for public in pex_init pex_one find_a_file make_relative_prefix concat xmalloc; do
  printf '%s\n' "$exports" | grep -qx "$public" || {
    echo "$so does not export $public" >&2
    status=1
  }
done
# A C function shows as its bare name, a C++ one with its parameters.
for internal in $internals; do
  if printf '%s\n' "$exports" | grep -Eq "(^| )$internal(<.*>)?(\(|$)"; then
    echo "$so exports the internal function $internal" >&2
    status=1
  fi
done
exit $status
