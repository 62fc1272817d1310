#!/usr/bin/env bash
# Builds and runs every test tier: native, the host-level and stress tests
# under valgrind memcheck (in the native build), AddressSanitizer+UBSan,
# ThreadSanitizer, the frame-step fuzzer (clang, libFuzzer, bounded time), the
# i686 Windows DLL with its tests under Wine, the x86-64 one under 64-bit
# Wine, and the release archives (scripts/package.sh) and what they hold.
# Warnings are errors. Exits non-zero when any tier fails.
#   scripts/test.sh              every tier
#   scripts/test.sh native tsan  only the tiers named
# Builds take CMAKE_BUILD_PARALLEL_LEVEL jobs, ctest CTEST_PARALLEL_LEVEL; both
# default to the number of processors.
set -uo pipefail
cd "$(dirname "$0")/.."

tiers=("$@")
[ "${#tiers[@]}" -eq 0 ] && tiers=(native valgrind asan tsan fuzz win32 win64 package)
jobs=${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc 2>/dev/null || echo 2)}
test_jobs=${CTEST_PARALLEL_LEVEL:-$(nproc 2>/dev/null || echo 2)}

scripts/install-deps.sh --windows || { echo "test: could not install what the tests need" >&2; exit 1; }

run_tier() {
  local tier=$1 preset=$1
  local select=()
  # The release archives: scripts/package.sh makes them and checks what
  # they hold.
  if [ "$tier" = package ]; then
    scripts/package.sh
    return
  fi
  # The valgrind runs are tests of the native build, labelled "valgrind":
  # a tier of their own, not part of the native one.
  case "$tier" in
    native) select=(-LE valgrind) ;;
    valgrind) preset=native; select=(-L valgrind --no-tests=error) ;;
  esac
  echo "=== tier $tier: configure and build"
  cmake --preset "$preset" -DVANTU_WERROR=ON >/dev/null || return 1
  cmake --build --preset "$preset" -j "$jobs" || return 1
  case "$preset" in
    # The Windows tiers: each preset's tests run under its toolchain file's
    # emulator, cmake/wine.sh, in that architecture's own Wine prefix; the
    # first start, here, creates it.
    win32|win64) cmake/wine.sh "$preset" cmd /c exit >/dev/null || return 1 ;;
  esac
  echo "=== tier $tier: test"
  local launcher=() jobs_now=$test_jobs lost_log lost_before=0
  case "$preset" in
    # Every program of a Windows tier talks to one Wine server, which now
    # and then crashes when many programs start at once: fewer at a time.
    # The launcher runs again what a crash cut short, and logs it here.
    win32|win64)
      [ "$jobs_now" -gt 4 ] && jobs_now=4
      lost_log=${VANTU_WINE_PREFIXES:-${XDG_CACHE_HOME:-$HOME/.cache}/vantu/wine}/lost-runs.log
      lost_before=$(grep -c " $preset " "$lost_log" 2>/dev/null || true)
      ;;
  esac
  # GCC 12's ThreadSanitizer cannot map its shadow under the address-space
  # randomisation of newer kernels; it runs with randomisation off.
  if [ "$preset" = tsan ]; then launcher=(setarch "$(uname -m)" -R); fi
  local status=0
  "${launcher[@]}" ctest --preset "$preset" -j "$jobs_now" "${select[@]}" || status=1
  if [ -n "${lost_log:-}" ]; then
    local lost=$(( $(grep -c " $preset " "$lost_log" 2>/dev/null || true) - ${lost_before:-0} ))
    [ "$lost" -gt 0 ] && echo "=== tier $tier: $lost runs lost their Wine server (it crashed) and were run again; see $lost_log"
  fi
  return "$status"
}

failed=()
for tier in "${tiers[@]}"; do
  start=$SECONDS
  if run_tier "$tier"; then result=passed; else result=FAILED; failed+=("$tier"); fi
  echo "=== tier $tier: $result in $((SECONDS - start)) s"
done

if [ "${#failed[@]}" -ne 0 ]; then
  echo "test: FAILED tiers: ${failed[*]}" >&2
  exit 1
fi
echo "test: all tiers passed: ${tiers[*]}"
