#!/usr/bin/env bash
# Installs, from Debian's packages, what building and testing vantu needs.
# Skips what is present; needs root only when something is missing.
#   scripts/install-deps.sh            native build, tests and benchmarks
#   scripts/install-deps.sh --windows  also the i686 and x86-64 mingw-w64 toolchains
#                                      and Wine for both (wine32, wine64)
#   scripts/install-deps.sh --bench    also OpenCV, the segmenter benchmark's anchor
set -euo pipefail

# libopenni2-dev, libopenni2-0: OpenNI2's headers (the synthetic driver and the
# checks of the OpenNI2 camera's declarations) and the library with its .oni
# driver, which the tests run the OpenNI2 camera through.
packages=(cmake make g++ pkg-config zip unzip libgtest-dev googletest libbenchmark-dev libstb-dev
          libyuv-dev valgrind clang libclang-rt-14-dev binutils libopenni2-dev libopenni2-0)
windows=0
for arg in "$@"; do
  case "$arg" in
    --windows) windows=1 ;;
    --bench) packages+=(libopencv-dev libopencv-contrib-dev) ;;
    *) echo "install-deps: unknown option $arg" >&2; exit 2 ;;
  esac
done
if [ "$windows" = 1 ]; then
  # clang-cl, lld-link and llvm-dlltool: vantu.lib and the Visual C++-ABI
  # test programs.
  packages+=(g++-mingw-w64-i686 binutils-mingw-w64-i686 wine wine32:i386
             g++-mingw-w64-x86-64 binutils-mingw-w64-x86-64 wine64
             clang-tools-14 lld llvm)
fi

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
