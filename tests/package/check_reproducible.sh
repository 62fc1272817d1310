#!/usr/bin/env bash
# Builds the Windows library alone twice from the same sources, in a fresh folder
# each time, and compares the two DLLs byte for byte: no time stamp, nothing
# of the moment may end up in it. (The folder is the same both times: the
# debug information names it.)
#   check_reproducible.sh <source> <work folder> <build type> [<toolchain file>]
set -euo pipefail
source=$1 work=$2 type=$3 toolchain=${4:-}
configure=(-DCMAKE_BUILD_TYPE="$type" -DVANTU_BUILD_TOOLS=OFF -DVANTU_BUILD_TESTS=OFF -DVANTU_INSTALL=OFF)
[ -n "$toolchain" ] && configure+=(-DCMAKE_TOOLCHAIN_FILE="$toolchain")
build() {
  rm -rf "$work/build"
  cmake -S "$source" -B "$work/build" "${configure[@]}" >/dev/null
  cmake --build "$work/build" --target vantu >/dev/null
}
build
file=vantu.dll
cp "$work/build/$file" "$work/first-$file"
sleep 1  # a time stamp, if there were one, would differ
build
if ! cmp "$work/first-$file" "$work/build/$file"; then
  echo "FAIL: two builds of the same sources differ: $file" >&2
  exit 1
fi
echo "ok: $file is the same, byte for byte, when built again"
