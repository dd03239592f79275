#!/bin/sh
# usage: exports_check.sh SHARED_OBJECT
# The library linked into a shared object exports its interface and none of
# the functions its sources share among themselves (TVK_INTERNAL).
so=$1
exports=$(nm -D --defined-only "$so" | awk '{print $3}' | c++filt) || exit 1
status=0
for public in pex_init pex_one find_a_file make_relative_prefix concat xmalloc; do
  printf '%s\n' "$exports" | grep -qx "$public" || {
    echo "$so does not export $public" >&2
    status=1
  }
done
for internal in split_directories split_directories_into make_relative_prefix_1 \
  stage_file_name stage_file_name_creates set_next_input_path release_next_input_path \
  make_room_for_child pex_get_status_and_time pipe_cloexec mkstemps_cloexec \
  lock_descriptor_creation unlock_descriptor_creation executed_path allocator_total \
  prepare_error_descriptions error_description find_or_end walk_list next_list_component \
  list_entry_directory append_one; do
  if printf '%s\n' "$exports" | grep -Eq "(^| )$internal(<.*>)?\("; then
    echo "$so exports the internal function $internal" >&2
    status=1
  fi
done
exit $status
