#!/bin/sh
# usage: only_c_library.sh dynamic|static PROGRAM...
# dynamic: fails unless every program needs the C library and no other
# shared library.  static: fails unless every program needs no shared
# library and no program interpreter (it starts on the kernel alone).
kind=$1
shift
status=0
for program in "$@"; do
  needed=$(readelf -d "$program" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p')
  case $kind in
    dynamic) expected=libc.so.6 ;;
    static)
      expected=
      if readelf -l "$program" | grep -q 'INTERP'; then
        echo "$program asks for a program interpreter" >&2
        status=1
      fi
      ;;
    *)
      echo "usage: $0 dynamic|static PROGRAM..." >&2
      exit 2
      ;;
  esac
  if [ "$needed" != "$expected" ]; then
    echo "$program needs: ${needed:-nothing}, expected: ${expected:-nothing}" >&2
    status=1
  fi
done
exit $status
