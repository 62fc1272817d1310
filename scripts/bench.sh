#!/usr/bin/env bash
# Builds and runs the frame step's benchmark (bench/), warnings as errors:
#   native  x86-64 Linux, against Debian's Google Benchmark, with libyuv as a
#           peer; run three times: with the allocator as it comes, then with
#           glibc's malloc told to reuse freed memory (--allocator=reuse), and
#           to map fresh pages for every large block (--allocator=fresh);
#   win32   i686 Windows, cross-built with mingw-w64 against the benchmark's
#           own small Google Benchmark stand-in (bench/harness: Debian has no
#           Google Benchmark for mingw) and run under Wine.
# Each run ends with its tables: every figure's median as a multiple of the
# same run's memcpy anchor, the delivery latency and the time Stop takes. The
# whole output of each run is kept in <build>/<target>.txt as well.
#
#   scripts/bench.sh                     both targets
#   scripts/bench.sh win32               only the targets named
#   scripts/bench.sh native -- --benchmark_repetitions=15
#                                        flags after -- go to every run
# VANTU_BENCH_BUILD (default build/bench) is where the builds go, one folder
# per target. The runs take about four minutes in all; keep the machine
# otherwise idle for steady figures.
set -uo pipefail
cd "$(dirname "$0")/.."

targets=()
flags=()
while [ $# -gt 0 ]; do
  case "$1" in
    --) shift; flags=("$@"); break ;;
    native|win32) targets+=("$1") ;;
    *) echo "bench: unknown target $1 (native, win32)" >&2; exit 2 ;;
  esac
  shift
done
[ "${#targets[@]}" -eq 0 ] && targets=(native win32)
root=${VANTU_BENCH_BUILD:-build/bench}
jobs=$(nproc 2>/dev/null || echo 2)

scripts/install-deps.sh --windows || { echo "bench: could not install what the benchmark needs" >&2; exit 1; }

build() {
  local dir=$1; shift
  cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVANTU_WERROR=ON -DVANTU_BUILD_BENCH=ON \
        -DVANTU_BUILD_TESTS=OFF "$@" >/dev/null &&
    cmake --build "$dir" -j "$jobs" --target vantu_bench
}

failed=()
for target in "${targets[@]}"; do
  dir=$root/$target
  echo "=== bench $target: build ($dir)"
  case "$target" in
    native)
      if ! build "$dir"; then failed+=("$target"); continue; fi
      echo "=== bench native: run, the allocator as it comes"
      "$dir/bench/vantu_bench" "${flags[@]}" 2>&1 | tee "$dir/native.txt" || failed+=("$target")
      echo "=== bench native: run, the allocator reusing freed memory"
      "$dir/bench/vantu_bench" --allocator=reuse "${flags[@]}" 2>&1 | tee "$dir/native-reuse.txt" ||
        failed+=("$target")
      echo "=== bench native: run, the allocator mapping fresh pages for every large block"
      "$dir/bench/vantu_bench" --allocator=fresh "${flags[@]}" 2>&1 | tee "$dir/native-fresh.txt" ||
        failed+=("$target")
      ;;
    win32)
      if ! build "$dir" -DCMAKE_TOOLCHAIN_FILE="$PWD/cmake/mingw-i686.cmake"; then failed+=("$target"); continue; fi
      export WINEDEBUG=-all
      wineserver -p >/dev/null 2>&1 || true
      wine cmd /c exit >/dev/null 2>&1 || true  # the first start creates the prefix
      echo "=== bench win32: run under Wine"
      wine "$dir/bench/vantu_bench.exe" "${flags[@]}" 2>&1 | tr -d '\r' | tee "$dir/win32.txt" ||
        failed+=("$target")
      ;;
  esac
done

if [ "${#failed[@]}" -ne 0 ]; then
  echo "bench: FAILED: ${failed[*]}" >&2
  exit 1
fi
