#!/usr/bin/env bash
# Installs, from Debian's packages, what building and testing vantu needs.
# Skips what is present; needs root only when something is missing.
#   scripts/install-deps.sh                   native build, tests and benchmarks
#   scripts/install-deps.sh --windows         also the i686 and x86-64 mingw-w64 toolchains,
#                                             Wine for both (wine32, wine64) and clang-cl
#   scripts/install-deps.sh --demo            only what scripts/demo.sh builds: the library,
#                                             the simulated camera and the sample host
#   scripts/install-deps.sh --demo --windows  the same for scripts/demo.sh --windows
#   scripts/install-deps.sh --bench           also OpenCV, the segmenter benchmark's anchor
set -euo pipefail

# What the demo builds, natively and for 32-bit Windows (llvm: llvm-dlltool
# makes vantu.lib, which every Windows build of the whole tree does).
# libopenni2-dev, libopenni2-0: OpenNI2's headers (the synthetic OpenNI2
# driver, the checks of the OpenNI2 camera's declarations) and the library
# with its .oni driver, which demo.sh --camera=openni2 and the tests run the
# OpenNI2 camera through.
demo=(cmake make g++ libstb-dev libopenni2-dev libopenni2-0)
demo_windows=(g++-mingw-w64-i686 binutils-mingw-w64-i686 wine wine32:i386 llvm)
# What the tests and benchmarks add; for Windows the x86-64 build and
# clang-cl, lld-link and llvm-nm for the Visual C++-ABI test programs.
tests=(pkg-config zip unzip libgtest-dev googletest libbenchmark-dev libyuv-dev valgrind clang
       libclang-rt-14-dev binutils)
tests_windows=(g++-mingw-w64-x86-64 binutils-mingw-w64-x86-64 wine64 clang-tools-14 lld)

windows=0 only_demo=0 bench=0
for arg in "$@"; do
  case "$arg" in
    --windows) windows=1 ;;
    --demo) only_demo=1 ;;
    --bench) bench=1 ;;
    *) echo "install-deps: unknown option $arg" >&2; exit 2 ;;
  esac
done
packages=("${demo[@]}")
[ "$windows" = 1 ] && packages+=("${demo_windows[@]}")
if [ "$only_demo" = 0 ]; then
  packages+=("${tests[@]}")
  [ "$windows" = 1 ] && packages+=("${tests_windows[@]}")
fi
[ "$bench" = 1 ] && packages+=(libopencv-dev libopencv-contrib-dev)

installed() { dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q "install ok installed"; }

missing=()
for p in "${packages[@]}"; do
  installed "$p" || missing+=("$p")
done
[ "${#missing[@]}" -eq 0 ] && exit 0

if [ "$(id -u)" != 0 ]; then
  echo "install-deps: missing packages (${missing[*]}); run this script as root" >&2
  exit 1
fi
export DEBIAN_FRONTEND=noninteractive
if [ "$windows" = 1 ] && ! dpkg --print-foreign-architectures | grep -qx i386; then
  dpkg --add-architecture i386
fi
apt-get update -q
apt-get install -y -q "${missing[@]}"
