#!/usr/bin/env bash
# Builds the library, the simulated camera and the sample host, runs the
# sample host against the simulated camera and says where its PNG files are.
#   scripts/demo.sh                 native build (build/demo/native)
#   scripts/demo.sh --windows       the Windows build (build/demo/win32), run under Wine
#   scripts/demo.sh --camera=fault  the fault camera instead of the simulated one, scripted
#                                   through VANTU_FAULT_SCRIPT (docs/testing-without-a-camera.md)
#   scripts/demo.sh --camera=openni2  the OpenNI2 camera, natively, on the synthetic depth camera
#                                   of a private OpenNI2 (docs/openni2-camera.md)
#   scripts/demo.sh --frames 60     any other argument goes to vantu_demo (see --help)
# The pictures go to out/demo in the source tree unless --out DIR is given.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)

windows=0
camera=sim
out=""
args=()
while [ $# -gt 0 ]; do
  case "$1" in
    --windows) windows=1 ;;
    --camera) [ $# -ge 2 ] || { echo "demo: --camera needs sim, fault or openni2" >&2; exit 2; }; camera=$2; shift ;;
    --camera=*) camera=${1#--camera=} ;;
    --out) [ $# -ge 2 ] || { echo "demo: --out needs a folder" >&2; exit 2; }; out=$2; shift ;;
    --out=*) out=${1#--out=} ;;
    *) args+=("$1") ;;
  esac
  shift
done
[ -n "$out" ] || out="$root/out/demo"
case "$camera" in
  sim) folder=demo ;;
  fault) folder=demo-fault ;;
  openni2) folder=demo-openni2
    [ "$windows" = 0 ] || { echo "demo: --camera=openni2 runs natively only (no OpenNI2 under Wine)" >&2; exit 2; } ;;
  *) echo "demo: --camera wants sim, fault or openni2, not '$camera'" >&2; exit 2 ;;
esac

if [ "$windows" = 1 ]; then
  preset=win32
  "$root/scripts/install-deps.sh" --demo --windows
else
  preset=native
  "$root/scripts/install-deps.sh" --demo
fi

# A build of the preset's own, without the tests (nor what they need).
build=build/demo/$preset
jobs=${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc 2>/dev/null || echo 2)}
echo "demo: building the $preset preset ($build)"
(cd "$root" && cmake --preset "$preset" -B "$build" -DVANTU_BUILD_TESTS=OFF >/dev/null &&
  cmake --build "$build" -j "$jobs" --target vantu_demo)

mkdir -p "$out"
out=$(cd "$out" && pwd)
# Pictures are newer than this mark only when this run wrote them.
mark=$(mktemp)
trap 'rm -f "$mark"' EXIT
status=0
if [ "$windows" = 1 ]; then
  # In the win32 Wine prefix the tests use (cmake/wine.sh).
  wine=("$root/cmake/wine.sh" win32)
  wine_out=$("${wine[@]}" winepath.exe -w "$out" | tr -d '\r') || wine_out=$out
  echo "demo: running $build/$folder/vantu_demo.exe under Wine"
  "${wine[@]}" "$root/$build/$folder/vantu_demo.exe" --out "$wine_out" "${args[@]}" || status=$?
else
  echo "demo: running $build/$folder/vantu_demo"
  "$root/$build/$folder/vantu_demo" --out "$out" "${args[@]}" || status=$?
fi

if [ -f "$out/contact_sheet.png" ] && [ "$out/contact_sheet.png" -nt "$mark" ]; then
  echo "demo: the pictures are in $out (start with contact_sheet.png)"
elif [ "$status" != 0 ]; then
  echo "demo: vantu_demo ended with status $status and wrote no pictures (see its messages above)" >&2
fi
exit "$status"
