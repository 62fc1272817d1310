#!/usr/bin/env bash
# Compiles what a host may write against vantu.h (it must compile without a
# warning) and what it must not (each must be refused, for the access rule
# that forbids it), with one compiler as a host would use it.
#   check_misuse.sh gnu|cl <compiler> <include folder> [extra flags...]
set -uo pipefail
kind=$1 compiler=$2 include=$3
shift 3
here=$(dirname "$0")
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT

compile() {  # compile <source> [defines...]
  local source=$1
  shift
  if [ "$kind" = cl ]; then
    "$compiler" "$@" /nologo /c /W4 /WX /GR- /Zl /X /std:c++17 -I"$include" -Fo"$out/x.obj" -- "$source"
  else
    "$compiler" "$@" -std=c++17 -Wall -Wextra -Werror -fsyntax-only -I"$include" "$source"
  fi
}

failed=0
variants=("")
[ "$kind" = gnu ] && variants+=(-DVTU_MASK_VIEW -D_GLIBCXX_DEBUG)
for define in "${variants[@]}"; do
  if ! compile "$here/legal_host.cpp" "$@" $define 2>"$out/log"; then
    echo "FAIL: legal_host.cpp does not compile ${define:-(plain)}:" >&2
    cat "$out/log" >&2
    failed=1
  fi
done
for misuse in delete_camera delete_sink destroy_entry; do
  if compile "$here/$misuse.cpp" "$@" >"$out/log" 2>&1; then
    echo "FAIL: $misuse.cpp compiles, but a host must not be able to write it" >&2
    failed=1
  elif ! grep -q -i 'protected' "$out/log"; then
    echo "FAIL: $misuse.cpp is refused, but not for the protected member it reaches:" >&2
    cat "$out/log" >&2
    failed=1
  fi
done
[ "$failed" = 0 ] && echo "ok: $compiler: the legal host compiles, the misuses are refused"
exit "$failed"
