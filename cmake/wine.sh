#!/usr/bin/env bash
# Runs a Windows program under Wine, in a prefix of its own for each kind of
# Windows: the emulator the mingw-w64 toolchain files name for tests, and what
# scripts/test.sh, bench.sh and demo.sh run Windows programs with.
#   cmake/wine.sh win32|win64 <program> [arguments...]
# A Wine prefix is made for one architecture: one that 32-bit-only Wine
# created is a win32 prefix, in which 64-bit Wine cannot start an x64 program
# ("Bad EXE format"). So each kind of Windows has a prefix of its own,
# <folder>/win32 and <folder>/win64, created on first use; the folder is
# $VANTU_WINE_PREFIXES, by default ~/.cache/vantu/wine. WINEDEBUG defaults to
# -all.
set -euo pipefail

arch=${1:-}
case "$arch" in
  win32|win64) ;;
  *) echo "wine.sh: first argument win32 or win64, not '$arch'" >&2; exit 2 ;;
esac
shift
[ $# -gt 0 ] || { echo "wine.sh: no program to run" >&2; exit 2; }

folder=${VANTU_WINE_PREFIXES:-${XDG_CACHE_HOME:-$HOME/.cache}/vantu/wine}
export WINEARCH=$arch
export WINEPREFIX=$folder/$arch
export WINEDEBUG=${WINEDEBUG:--all}

# Wine writes .update-timestamp last when it sets a prefix up. Programs start
# in parallel (ctest -j): one sets it up, the others wait for it.
if [ ! -f "$WINEPREFIX/.update-timestamp" ]; then
  mkdir -p "$folder"
  (
    flock 9
    if [ ! -f "$WINEPREFIX/.update-timestamp" ]; then
      echo "wine.sh: creating the $arch prefix $WINEPREFIX" >&2
      wineboot --init >/dev/null 2>&1 || true
      wineserver --wait
      [ -f "$WINEPREFIX/.update-timestamp" ] || { echo "wine.sh: could not create $WINEPREFIX" >&2; exit 1; }
    fi
  ) 9>"$folder/$arch.lock"
fi

# One server for a batch of runs, kept a minute past the last of them rather
# than started anew for each (a no-op when it runs already).
wineserver -p60 >/dev/null 2>&1 || true
exec wine "$@"
