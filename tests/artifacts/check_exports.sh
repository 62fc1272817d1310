#!/usr/bin/env bash
# Checks a built vantu library as a host receives it: it exports exactly the
# six functions, by exactly their names, and (a DLL) needs no mingw runtime DLL;
# each import library given (libvantu.dll.a, vantu.lib) imports exactly the six
# from that DLL.
#   check_exports.sh <library> <objdump or nm> [<llvm-nm> <import library>...]
set -euo pipefail
library=$1
tool=$2
shift 2
expected=$(printf '%s\n' VTU_CheckEnv VTU_CreateInstance VTU_DestroyInstance VTU_HasRSSDK \
  VTU_ResetCheckState VTU_SetLogHook)

case "$library" in
  *.dll)
    dump=$("$tool" -p "$library")
    # The export name table: lines "\t[   N] Name" after its heading.
    actual=$(printf '%s\n' "$dump" | awk '/\[Ordinal\/Name Pointer\] Table/ {on=1; next}
      on && /^[[:space:]]*\[ *[0-9]+\]/ {print $NF; next} on && NF == 0 {on=0}' | sort)
    imports=$(printf '%s\n' "$dump" | awk '/DLL Name:/ {print $3}')
    runtime=$(printf '%s\n' "$imports" | grep -i -E '^lib.*\.dll$' || true)
    if [ -n "$runtime" ]; then
      echo "FAIL: $library needs runtime DLLs a host does not have: $runtime" >&2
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
