#!/usr/bin/env bash
# Checks a built vantu library as a host receives it: it exports exactly the
# six functions, by exactly their names, and (a DLL) imports only DLLs that
# come with Windows, no mingw runtime DLL among them, and is built for the
# architecture asked for.
#   check_exports.sh <library> <objdump or nm> [<objdump file format>]
# e.g. check_exports.sh vantu.dll x86_64-w64-mingw32-objdump pei-x86-64
set -euo pipefail
library=$1
tool=$2
format=${3:-}
expected=$(printf '%s\n' VTU_CheckEnv VTU_CreateInstance VTU_DestroyInstance VTU_HasRSSDK \
  VTU_ResetCheckState VTU_SetLogHook)

case "$library" in
  *.dll)
    dump=$("$tool" -p "$library")
    actual_format=$(printf '%s\n' "$dump" | awk '/file format/ && !seen {print $NF; seen = 1}')
    if [ -n "$format" ] && [ "$actual_format" != "$format" ]; then
      echo "FAIL: $library is $actual_format, not $format" >&2
      exit 1
    fi
    # The export name table: lines "\t[   N] Name" after its heading.
    actual=$(printf '%s\n' "$dump" | awk '/\[Ordinal\/Name Pointer\] Table/ {on=1; next}
      on && /^[[:space:]]*\[ *[0-9]+\]/ {print $NF; next} on && NF == 0 {on=0}' | sort)
    imports=$(printf '%s\n' "$dump" | awk '/DLL Name:/ {print $3}')
    runtime=$(printf '%s\n' "$imports" | grep -i -E '^lib.*\.dll$' || true)
    if [ -n "$runtime" ]; then
      echo "FAIL: $library needs runtime DLLs a host does not have: $runtime" >&2
      exit 1
    fi
    # Nothing but DLLs that come with Windows itself.
    foreign=$(printf '%s\n' "$imports" |
      grep -v -i -x -E 'kernel32\.dll|msvcrt\.dll|ntdll\.dll|advapi32\.dll|user32\.dll|ucrtbase\.dll|api-ms-win-[a-z0-9-]+\.dll' || true)
    if [ -n "$foreign" ]; then
      echo "FAIL: $library imports DLLs that are not part of Windows: $foreign" >&2
      exit 1
    fi
    ;;
  *)
    actual=$("$tool" -D --defined-only "$library" | awk '{print $NF}' | sort)
    ;;
esac

if [ "$actual" != "$expected" ]; then
  echo "FAIL: $library exports differ from the six functions" >&2
  diff <(printf '%s\n' "$expected") <(printf '%s\n' "$actual") >&2 || true
  exit 1
fi
echo "ok: $library exports exactly: $(echo $actual)"
