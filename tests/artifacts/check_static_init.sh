#!/usr/bin/env bash
# Checks that the library's own code runs nothing when the library is loaded
# or unloaded: no object it is linked from has a static constructor or
# destructor (a .ctors, .dtors, .init_array, .fini_array or .preinit_array
# section), nor registers an exit-time or thread-exit destructor (atexit,
# _onexit, __cxa_atexit, __cxa_thread_atexit). One exception: the POSIX
# kernel stand-in (posix/kernel.cpp) registers a thread-exit destructor on
# each thread it starts, as that thread begins, to give back the thread's
# reference on the library; it runs nothing at load or unload.
#   check_static_init.sh <objdump> <nm> <object>...
set -euo pipefail
objdump=$1
nm=$2
shift 2
[ "$#" -gt 0 ] || { echo "FAIL: no objects given" >&2; exit 1; }

failed=0
for object in "$@"; do
  sections=$("$objdump" -h "$object" | awk '$2 ~ /^\.(ctors|dtors|init_array|fini_array|preinit_array)/ {print $2}')
  # i686 Windows symbols carry a leading underscore.
  forbidden='atexit|_?onexit|_?dllonexit|cxa_atexit|cxa_thread_atexit(_impl)?'
  case "$object" in
    */posix/kernel.cpp.o) forbidden='atexit|_?onexit|_?dllonexit|cxa_atexit|cxa_thread_atexit_impl' ;;
  esac
  registers=$("$nm" -u "$object" | awk '{print $NF}' | grep -E "^_*($forbidden)\$" || true)
  if [ -n "$sections$registers" ]; then
    echo "FAIL: $(basename "$object") runs code at load or unload: $(echo $sections $registers)" >&2
    failed=1
  fi
done
[ "$failed" = 0 ] || exit 1
echo "ok: none of the $# objects of the library has static constructors or exit-time destructors"
