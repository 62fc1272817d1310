#!/usr/bin/env bash
# Installs only what a host ships and runs - the "library", "camera" and
# "tools" components, one at a time, into one folder - and checks that it
# holds no debug information and no development files, and that the sample
# host installed there loads the installed library and receives frames.
#   check_components.sh <build tree> <work folder> [<emulator>...]
set -euo pipefail
build=$1 work=$2
shift 2
emulator=("$@")
rm -rf "$work"
prefix=$work/prefix
for component in library camera tools; do
  cmake --install "$build" --component "$component" --prefix "$prefix" >/dev/null
done
failed=0
fail() { echo "FAIL: $*" >&2; failed=1; }

debug=$(find "$prefix" -name '*.debug')
[ -z "$debug" ] || fail "the runtime components install debug information: $debug"
[ ! -e "$prefix/include" ] || fail "the runtime components install the headers"
if [ -e "$prefix/bin/vantu.dll" ]; then
  demo=$prefix/bin/vantu_demo.exe
  [ -z "$(find "$prefix/lib" -name '*.a' -o -name '*.lib' 2>/dev/null)" ] || fail "the runtime components install import libraries"
else
  demo=$prefix/bin/vantu_demo
  [ -e "$prefix/lib/libvantu.so.0" ] || fail "the library component installs no libvantu.so.0"
  [ ! -e "$prefix/lib/libvantu.so" ] || fail "the runtime components install the development link libvantu.so"
fi
if output=$("${emulator[@]}" "$demo" --frames 2 --out "$work/pictures" 2>&1); then
  grep -q -E '^  frames received: 2 ' <<<"$output" || fail "the installed sample host received no frames: $output"
  grep -q -E '^library: .*(bin[/\\]vantu\.dll|lib/libvantu\.so\.0)' <<<"$output" ||
    fail "the installed sample host did not load the installed library: $output"
else
  fail "the installed sample host ended with $?: $output"
fi
[ "$failed" = 0 ] && echo "ok: the runtime components alone make a working install"
exit "$failed"
