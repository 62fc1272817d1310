#!/usr/bin/env bash
# Checks a built vantu library as a host receives it: it exports exactly the
# six functions, by exactly their names, and (a DLL) imports only DLLs that
# come with Windows, no mingw runtime DLL among them, is built for the
# architecture asked for and declares the oldest Windows it runs on; each
# import library given (libvantu.dll.a, vantu.lib) imports exactly the six
# from that DLL.
#   check_exports.sh <library> <objdump or nm> <objdump file format, or -> [<llvm-nm> <import library>...]
# e.g. check_exports.sh vantu.dll x86_64-w64-mingw32-objdump pei-x86-64
set -euo pipefail
library=$1
tool=$2
format=$3
[ "$format" = - ] && format=""
shift 3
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
    # The oldest Windows it runs on, as its header declares it: 7 SP1 (6.1).
    for field in OSystem Subsystem; do
      declared=$(printf '%s\n' "$dump" | awk -v f="$field" '$1 == "Major" f "Version" {ma=$2}
        $1 == "Minor" f "Version" {mi=$2} END {print ma "." mi}')
      if [ "$declared" != 6.1 ]; then
        echo "FAIL: $library declares $field version $declared, not 6.1 (Windows 7)" >&2
        exit 1
      fi
    done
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

[ "$#" -eq 0 ] && exit 0
llvm_nm=$1
shift
for importlib in "$@"; do
  # Each import is an "__imp_" pointer symbol (with the extra underscore of
  # 32-bit C names); the DLL it binds to is the archive members' name.
  imported=$("$llvm_nm" "$importlib" | awk '$3 ~ /^__imp_/ {print $3}' |
    sed -e 's/^__imp_//' -e 's/^_\(VTU_\)/\1/' | sort)
  if [ "$imported" != "$expected" ]; then
    echo "FAIL: $importlib imports differ from the six functions" >&2
    diff <(printf '%s\n' "$expected") <(printf '%s\n' "$imported") >&2 || true
    exit 1
  fi
  # The import descriptor is named after the DLL: "vantu" (llvm-dlltool) or
  # "vantu_dll" (GNU ld).
  if ! "$llvm_nm" "$importlib" | grep -q -E '(__IMPORT_DESCRIPTOR_vantu|vantu_dll_iname)$'; then
    echo "FAIL: $importlib does not bind to vantu.dll" >&2
    exit 1
  fi
  echo "ok: $importlib imports exactly the six"
done
