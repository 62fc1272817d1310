#!/usr/bin/env bash
# Checks the release archives scripts/package.sh made: each unpacks into one
# folder whose SHA256SUMS hold for every file, with the files a host needs and
# no debug information; the debug archive has a .debug file for each shipped
# module; every relative link of the shipped documents points inside the
# archive; an outside project takes each unpacked tree in (find_package with
# the shipped toolchain files, and pkg-config on Linux) and its host receives
# frames (Windows: under Wine); on Linux the testing page's staging recipe
# works, and the sample host runs from the runtime files alone.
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

links() {  # links <unpacked archive>
  bash "$source/tests/package/check_links.sh" "$1" >/dev/null || fail "$(basename "$1"): a document links to nothing"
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
  need "$top" README.md docs/host-guide.md docs/testing-without-a-camera.md sim/README.md examples/README.md \
    examples/minimal_host.cpp LICENSES/README.txt LICENSES/gcc-runtime.txt LICENSES/mingw-w64.txt LICENSES/stb.txt \
    cmake/mingw-i686.cmake cmake/mingw-x86_64.cmake cmake/wine.sh
  links "$top"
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
    # With the toolchain file the host guide names: the release's own.
    consumer find_package "$top/$arch" "$top/cmake/mingw-${target[0]}.cmake" "$top/cmake/wine.sh" "${target[1]}"
  done
fi

linux=$(ls "$dist"/vantu-"$version"-linux-*.tar.gz 2>/dev/null | grep -v -- '-debug\.tar\.gz$' | head -n 1 || true)
if [ -n "$linux" ]; then
  tar -C "$work" -xzf "$linux"
  top=$work/$(basename "$linux" .tar.gz)
  check_sums "$top"
  need "$top" README.md docs/host-guide.md docs/testing-without-a-camera.md sim/README.md examples/README.md \
    examples/minimal_host.cpp LICENSES/README.txt include/vantu.h include/vantu_sdk_runtime.h lib/libvantu.so \
    lib/libvantu.so.0 "lib/libvantu.so.$version" lib/libvantu_sdk_runtime.so lib/libvantu_fault_camera.so \
    lib/libvantu_openni2.so bin/vantu_demo bin/minimal_host lib/pkgconfig/vantu.pc
  links "$top"
  [ -z "$(find "$top" -name '*.debug')" ] || fail "the Linux archive carries debug information"
  if [ -f "${linux%.tar.gz}-debug.tar.gz" ]; then
    tar -C "$work" -xzf "${linux%.tar.gz}-debug.tar.gz"
    check_sums "$top-debug"
    need "$top-debug" "lib/libvantu.so.$version.debug" lib/libvantu_sdk_runtime.so.debug bin/vantu_demo.debug
  else
    fail "no debug archive beside $(basename "$linux")"
  fi
  # The testing page's staging recipe: the fault camera in a folder of its
  # own, the release left as it is; the README's host (RPATH $ORIGIN) sees
  # the scripted faults.
  stage=$work/my-fault-test
  mkdir -p "$stage"
  cp "$top/lib/libvantu.so.0" "$stage/"
  cp "$top/lib/libvantu_fault_camera.so" "$stage/libvantu_sdk_runtime.so"
  cp "$top/bin/minimal_host" "$stage/"
  output=$(VANTU_FAULT_SCRIPT="no image every 2" timeout -k 10 120 "$stage/minimal_host" 1 2>&1) || true
  grep -q -E '^[1-9][0-9]* frames, [1-9][0-9]* errors' <<<"$output" ||
    fail "the testing page's staging recipe does not give the fault camera to a linked host: $output"
  # The runtime files alone (no headers, no development link libvantu.so):
  # the sample host still loads the library from ../lib.
  runtime=$work/runtime-only
  cp -a "$top" "$runtime"
  rm -rf "$runtime/include" "$runtime/lib/libvantu.so" "$runtime/lib/cmake" "$runtime/lib/pkgconfig"
  output=$(timeout -k 10 120 "$runtime/bin/vantu_demo" --frames 2 --out "$work/pictures" 2>&1) || true
  grep -q -x "library: $runtime/bin/../lib/libvantu.so.0" <<<"$output" && grep -q '^  frames received: 2 ' <<<"$output" ||
    fail "the Linux archive's sample host does not run from the runtime files alone: $output"
  # The installed host finds the installed library and the simulated camera.
  timeout -k 10 120 "$top/bin/minimal_host" 1 | grep -q -E '^[1-9][0-9]* frames, 0 errors' ||
    fail "the Linux archive's minimal_host receives no frames"
  consumer find_package "$top"
  consumer pkg-config "$top"
fi
[ -f "$windows" ] || [ -n "$linux" ] || fail "no release archive of version $version in $dist"
[ "$failed" = 0 ] && echo "ok: the release archives of $version in $dist"
exit "$failed"
