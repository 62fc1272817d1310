#!/usr/bin/env bash
# Makes the release archives in dist/ from the current sources:
#   vantu-<version>-win32.zip         x86/ (and x64/, where that build exists),
#                                     each an install tree of its own: include/,
#                                     bin/, lib/; the toolchain files in cmake/;
#                                     the release's README (docs/release), the
#                                     documents and the sample hosts' sources
#                                     they point to, licence notices, SHA256SUMS
#   vantu-<version>-win32-debug.zip   the DLLs' debug information
#   vantu-<version>-linux-x86_64.tar.gz, ...-debug.tar.gz  the same for Linux
# Each build tree (build/<preset>) is configured and brought up to date first;
# last, tests/package/check_release.sh checks what the archives hold.
#   scripts/package.sh                every architecture this machine builds
#   scripts/package.sh win32 native   only those presets
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"

presets=("$@")
if [ "${#presets[@]}" -eq 0 ]; then
  presets=(win32 native)
  grep -q '"name": "win64"' CMakePresets.json && presets=(win32 win64 native)
fi
scripts/install-deps.sh --windows >/dev/null

version=$(sed -n 's/^#define VTU_VERSION_\(MAJOR\|MINOR\|PATCH\) \([0-9]*\)$/\2/p' include/vantu.h | paste -sd.)
dist=$root/dist
stage=$root/build/package
rm -rf "$stage"
mkdir -p "$dist" "$stage"
jobs=${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc 2>/dev/null || echo 2)}

# Installs one preset's build, every component, into <folder>.
install_preset() {
  local preset=$1 folder=$2
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset" -j "$jobs" \
    --target vantu vantu_sim_runtime vantu_fault_camera vantu_openni2 vantu_demo vantu_minimal_host \
    $([ "$preset" = native ] || echo vantu_msvc_import_lib) >/dev/null
  cmake --install "build/$preset" --prefix "$folder" >/dev/null
}

# The notices of what is linked into the shipped files.
notices() {
  local folder=$1 windows=$2
  mkdir -p "$folder/LICENSES"
  cp /usr/share/doc/libstb-dev/copyright "$folder/LICENSES/stb.txt"  # simulator, sample host
  if [ "$windows" = 1 ]; then
    cp /usr/share/doc/gcc-mingw-w64-base/copyright "$folder/LICENSES/gcc-runtime.txt"  # libgcc, libstdc++
    cp /usr/share/doc/mingw-w64-common/copyright "$folder/LICENSES/mingw-w64.txt"      # CRT, winpthreads
  fi
  cat >"$folder/LICENSES/README.txt" <<TXT
What the shipped files link in, and the notices that come with it:
$( [ "$windows" = 1 ] && echo "  gcc-runtime.txt  the GCC runtime (libgcc, libstdc++), in every DLL and program
  mingw-w64.txt    the mingw-w64 C runtime and winpthreads, in every DLL and program")
  stb.txt          the stb image reader and writer, in the simulated camera and the sample host
TXT
}

# SHA256SUMS of every file in <folder>.
checksums() {
  (cd "$1" && find . -type f ! -name SHA256SUMS | sed 's|^\./||' | LC_ALL=C sort | xargs sha256sum >SHA256SUMS)
}

# The release's README, the documents and what they point to, notices and
# the checksums of everything. The documents link to the headers as
# ../include/: in the Windows archive they are x86/include/ (and x64/).
finish() {
  local folder=$1 windows=$2
  cp docs/release/README.md "$folder/README.md"
  mkdir -p "$folder/docs" "$folder/sim" "$folder/examples"
  cp docs/host-guide.md docs/testing-without-a-camera.md "$folder/docs/"
  cp sim/README.md "$folder/sim/"
  cp examples/README.md examples/*.cpp examples/*.h "$folder/examples/"
  if [ "$windows" = 1 ]; then
    mkdir -p "$folder/cmake"
    cp cmake/mingw-i686.cmake cmake/mingw-x86_64.cmake cmake/wine.sh "$folder/cmake/"
    find "$folder" -maxdepth 2 -name '*.md' -exec sed -i -e 's#](\.\./include/#](../x86/include/#g' \
      -e 's#](include/#](x86/include/#g' {} +
  fi
  notices "$folder" "$windows"
  checksums "$folder"
}

windows_presets=()
archs=()  # the Windows architectures packaged
for preset in "${presets[@]}"; do
  [ "$preset" = native ] || windows_presets+=("$preset")
done

if [ "${#windows_presets[@]}" -gt 0 ]; then
  name=vantu-$version-win32
  top=$stage/$name
  debug=$stage/$name-debug
  mkdir -p "$top" "$debug"
  for preset in "${windows_presets[@]}"; do
    case "$preset" in win32) arch=x86 ;; win64) arch=x64 ;; *) echo "package: no Windows preset $preset" >&2; exit 2 ;; esac
    echo "package: $preset -> $name/$arch"
    install_preset "$preset" "$top/$arch"
    # Each architecture's folder stays a whole install tree, with the
    # headers its CMake package and vantu.pc name.
    mkdir -p "$debug/$arch/bin"
    mv "$top/$arch/bin/"*.debug "$debug/$arch/bin/"
    archs+=("$arch")
  done
  finish "$top" 1
  checksums "$debug"
  rm -f "$dist/$name.zip" "$dist/$name-debug.zip"
  (cd "$stage" && zip -q -X -r "$dist/$name.zip" "$name" && zip -q -X -r "$dist/$name-debug.zip" "$name-debug")
  echo "package: dist/$name.zip, dist/$name-debug.zip"
fi

for preset in "${presets[@]}"; do
  [ "$preset" = native ] || continue
  name=vantu-$version-linux-$(uname -m)
  echo "package: native -> $name"
  install_preset native "$stage/$name"
  mkdir -p "$stage/$name-debug"
  (cd "$stage/$name" && find . -name '*.debug' -exec cp --parents {} "$stage/$name-debug/" \; -delete)
  finish "$stage/$name" 0
  checksums "$stage/$name-debug"
  for tree in "$name" "$name-debug"; do
    tar -C "$stage" --sort=name --owner=0 --group=0 --numeric-owner -czf "$dist/$tree.tar.gz" "$tree"
  done
  echo "package: dist/$name.tar.gz, dist/$name-debug.tar.gz"
done

bash tests/package/check_release.sh "$dist" "$version" "${archs[@]}"
