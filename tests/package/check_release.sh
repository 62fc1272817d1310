#!/usr/bin/env bash
# Checks the release archives scripts/package.sh made: each unpacks into one
# folder whose SHA256SUMS hold for every file, with the files a host needs and
# no debug information; the debug archive has a .debug file for each shipped
# module; an outside project takes each unpacked tree in (find_package, and
# pkg-config on Linux) and its host receives frames (Windows: under Wine).
#   check_release.sh <dist folder> <version> [<Windows architecture>...]
# The architectures named (x86, x64) must all be in the Windows archive.
set -euo pipefail
dist=$1 version=$2
shift 2
expected=("$@")
source=$(cd "$(dirname "$0")/../.." && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failed=0
fail() { echo "FAIL: $*" >&2; failed=1; }

check_sums() {  # check_sums <folder>
  (cd "$1" && sha256sum --quiet -c SHA256SUMS) || fail "$1: SHA256SUMS do not hold"
  local listed actual
  listed=$(cut -c67- "$1/SHA256SUMS" | LC_ALL=C sort)
  actual=$(cd "$1" && find . -type f ! -name SHA256SUMS | sed 's|^\./||' | LC_ALL=C sort)
  [ "$listed" = "$actual" ] || fail "$1: SHA256SUMS does not list exactly the files"
}

consumer() {  # consumer <mode> <install tree> [<toolchain file> <emulator>...]
  local mode=$1 tree=$2
  shift 2
  bash "$source/tests/package/check_consumer.sh" "$mode" "$tree" "$source" "$work/consumer" "$@" >/dev/null ||
    fail "$(basename "$tree"): an outside project cannot take it in through $mode"
}

need() {  # need <folder> <files...>
  local folder=$1
  shift
  for file in "$@"; do [ -e "$folder/$file" ] || fail "$(basename "$folder") lacks $file"; done
}

windows=$dist/vantu-$version-win32.zip
if [ -f "$windows" ]; then
  unzip -q "$windows" -d "$work" && unzip -q "$dist/vantu-$version-win32-debug.zip" -d "$work"
  top=$work/vantu-$version-win32
  check_sums "$top"
  check_sums "$top-debug"
  need "$top" README.md docs/host-guide.md docs/testing-without-a-camera.md LICENSES/README.txt \
    LICENSES/gcc-runtime.txt LICENSES/mingw-w64.txt LICENSES/stb.txt
  for arch in "${expected[@]}"; do
    [ -d "$top/$arch" ] || fail "the Windows archive has no $arch/"
  done
  [ -d "$top/x86" ] || fail "the Windows archive has no x86/"
  [ -z "$(find "$top" -name '*.debug')" ] || fail "the Windows archive carries debug information"
  for arch in x86 x64; do
    [ -d "$top/$arch" ] || continue
    need "$top/$arch" include/vantu.h include/vantu_sdk_runtime.h bin/vantu.dll bin/vantu_sdk_runtime.dll \
      bin/vantu_fault_camera.dll bin/vantu_openni2.dll bin/vantu_demo.exe bin/minimal_host.exe \
      lib/vantu.lib lib/libvantu.dll.a lib/cmake/vantu/vantuConfig.cmake lib/pkgconfig/vantu.pc
    need "$top-debug/$arch" bin/vantu.dll.debug bin/vantu_sdk_runtime.dll.debug
    includes=$(PKG_CONFIG_PATH=$top/$arch/lib/pkgconfig pkg-config --variable=includedir vantu)
    [ -f "$includes/vantu.h" ] || fail "$arch/lib/pkgconfig/vantu.pc names $includes, which has no vantu.h"
    case "$arch" in x86) target=(i686 win32) ;; x64) target=(x86_64 win64) ;; esac
    consumer find_package "$top/$arch" "$source/cmake/mingw-${target[0]}.cmake" "$source/cmake/wine.sh" "${target[1]}"
  done
fi

linux=$(ls "$dist"/vantu-"$version"-linux-*.tar.gz 2>/dev/null | head -n 1 || true)
if [ -n "$linux" ]; then
  tar -C "$work" -xzf "$linux"
  top=$work/$(basename "$linux" .tar.gz)
  check_sums "$top"
  need "$top" README.md include/vantu.h include/vantu_sdk_runtime.h lib/libvantu.so lib/libvantu.so.0 \
    "lib/libvantu.so.$version" lib/libvantu_sdk_runtime.so lib/libvantu_fault_camera.so lib/libvantu_openni2.so \
    bin/vantu_demo \
    bin/minimal_host lib/pkgconfig/vantu.pc
  # The installed host finds the installed library and the simulated camera.
  "$top/bin/minimal_host" 1 | grep -q -E '^[1-9][0-9]* frames, 0 errors' ||
    fail "the Linux archive's minimal_host receives no frames"
  consumer find_package "$top"
  consumer pkg-config "$top"
fi
[ -f "$windows" ] || [ -n "$linux" ] || fail "no release archive of version $version in $dist"
[ "$failed" = 0 ] && echo "ok: the release archives of $version in $dist"
exit "$failed"
