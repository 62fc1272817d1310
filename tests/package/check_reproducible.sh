#!/usr/bin/env bash
# Builds the Windows library alone twice from the same sources, each time in
# a fresh build folder of another name, installs it, and compares both the
# built and the installed (stripped) DLLs byte for byte: no time stamp,
# nothing of the moment or of the folder may end up in them.
#   check_reproducible.sh <source> <work folder> <build type> [<toolchain file>]
set -euo pipefail
source=$1 work=$2 type=$3 toolchain=${4:-}
configure=(-DCMAKE_BUILD_TYPE="$type" -DVANTU_BUILD_TOOLS=OFF -DVANTU_BUILD_TESTS=OFF -DVANTU_INSTALL=ON)
[ -n "$toolchain" ] && configure+=(-DCMAKE_TOOLCHAIN_FILE="$toolchain")
file=vantu.dll
build() {  # build <name>: the build in <work>/<name>, installed into <work>/<name>-installed
  rm -rf "${work:?}/$1" "$work/$1-installed"
  cmake -S "$source" -B "$work/$1" "${configure[@]}" >/dev/null
  cmake --build "$work/$1" --target vantu >/dev/null
  cmake --install "$work/$1" --component library --prefix "$work/$1-installed" >/dev/null
}
build first
sleep 1  # a time stamp, if there were one, would differ
build second-build-folder
failed=0
for pair in "first/$file second-build-folder/$file" \
            "first-installed/bin/$file second-build-folder-installed/bin/$file"; do
  read -r a b <<<"$pair"
  if ! cmp "$work/$a" "$work/$b"; then
    echo "FAIL: two builds of the same sources differ: $a and $b" >&2
    failed=1
  fi
done
[ "$failed" = 0 ] && echo "ok: $file is the same, byte for byte, built and installed again"
exit "$failed"
