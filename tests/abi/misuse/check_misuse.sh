#!/usr/bin/env bash
# Compiles what a host may write against vantu.h, and a bridge module
# against vantu_sdk_runtime.h (they must compile without a warning), and what
# they must not (each must be refused, for the rule that forbids it), with one
# compiler as a host or module would use it.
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
# Each variant of the legal host, with the mask type it must get: with g++'s
# libstdc++ the library's own std::vector, otherwise (a define that asks for
# the view, libstdc++'s debug mode, Visual C++) VtuMaskView.
if [ "$kind" = gnu ]; then
  variants=("-DVTU_EXPECT_STD_VECTOR" "-DVTU_MASK_VIEW -DVTU_EXPECT_MASK_VIEW"
            "-D_GLIBCXX_DEBUG -DVTU_EXPECT_MASK_VIEW")
else
  variants=("-DVTU_EXPECT_MASK_VIEW")
fi
for define in "${variants[@]}"; do
  if ! compile "$here/legal_host.cpp" "$@" $define 2>"$out/log"; then
    echo "FAIL: legal_host.cpp does not compile ${define:-(plain)}:" >&2
    cat "$out/log" >&2
    failed=1
  fi
done
if ! compile "$here/bridge_module.cpp" "$@" 2>"$out/log"; then
  echo "FAIL: bridge_module.cpp does not compile:" >&2
  cat "$out/log" >&2
  failed=1
fi
# Each misuse, and what the compiler's refusal must name.
for misuse in "delete_camera|protected" "delete_sink|protected" "destroy_entry|protected" \
              "wrong_entry|conflicting|differ|ambiguating"; do
  file=${misuse%%|*} reason=${misuse#*|}
  if compile "$here/$file.cpp" "$@" >"$out/log" 2>&1; then
    echo "FAIL: $file.cpp compiles, but it must not" >&2
    failed=1
  elif ! grep -q -i -E "$reason" "$out/log"; then
    echo "FAIL: $file.cpp is refused, but not for the rule it breaks ($reason):" >&2
    cat "$out/log" >&2
    failed=1
  fi
done
[ "$failed" = 0 ] && echo "ok: $compiler: the legal host and the bridge module compile, the misuses are refused"
exit "$failed"
