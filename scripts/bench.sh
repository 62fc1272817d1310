#!/usr/bin/env bash
# Builds and runs the frame step's benchmark (bench/), warnings as errors:
#   native  x86-64 Linux, against Debian's Google Benchmark, with libyuv as a
#           peer; run twice, with glibc's malloc put in each of the two states
#           the benchmark defines: reusing freed memory (--allocator=reuse, the
#           whole benchmark) and mapping fresh pages for every block from
#           128 KiB (--allocator=fresh, the frame steps only); then the depth
#           segmenter's quality benchmark, with OpenCV as its speed anchor
#           (vantu_segmenter_bench, output in <build>/segmenter.txt); then,
#           where OpenNI2 is installed, the OpenNI2 camera's own benchmark
#           (bench/openni2_bench.cpp) and the segmenter scored on the .oni
#           recordings the tests play back (<build>/oni-scores.txt);
#   win32   i686 Windows, cross-built with mingw-w64 against the benchmark's
#           own small Google Benchmark stand-in (bench/harness: Debian has no
#           Google Benchmark for mingw) and run under Wine;
#   win64   the same for x86-64 Windows, under 64-bit Wine.
# For win32 and win64 it then runs bench/openni2_standin_bench.cpp: the OpenNI2
# camera module's work per VGA frame over the stand-in OpenNI2.dll.
# Wine runs go through cmake/wine.sh, in each architecture's own prefix.
# Each run ends with its tables: every figure's min, median and max, the
# median as a multiple of the same run's anchors, its page faults per
# iteration, each row saying whether its data was in cache, from memory or on
# fresh pages, the allocator's state, the delivery latency and the time Stop
# takes. The whole output of each run is kept in <build>/<run>.txt, and the
# tables of all runs are printed together at the end.
#
# Each run is pinned to one CPU (taskset), VANTU_BENCH_CPU, by default the
# last one; the worker thread of the latency figures shares it (the Wine
# server, shared by all programs in the prefix, is not pinned). The load
# average is printed before and after each run: figures from a loaded
# machine are noisy.
#
#   scripts/bench.sh                     every target
#   scripts/bench.sh win64               only the targets named
#   scripts/bench.sh native -- --benchmark_repetitions=15
#                                        flags after -- go to every run
# VANTU_BENCH_BUILD (default build/bench) is where the builds go, one folder
# per target. The runs take about fifteen minutes in all; keep the machine
# otherwise idle for steady figures.
set -uo pipefail
cd "$(dirname "$0")/.."

targets=()
flags=()
while [ $# -gt 0 ]; do
  case "$1" in
    --) shift; flags=("$@"); break ;;
    native|win32|win64) targets+=("$1") ;;
    *) echo "bench: unknown target $1 (native, win32, win64)" >&2; exit 2 ;;
  esac
  shift
done
[ "${#targets[@]}" -eq 0 ] && targets=(native win32 win64)
root=${VANTU_BENCH_BUILD:-build/bench}
jobs=${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc 2>/dev/null || echo 2)}
cpu=${VANTU_BENCH_CPU:-$(( $(nproc 2>/dev/null || echo 1) - 1 ))}
case "$cpu" in
  ''|*[!0-9]*) echo "bench: VANTU_BENCH_CPU is a CPU number, not '$cpu'" >&2; exit 2 ;;
esac
taskset -c "$cpu" true 2>/dev/null || { echo "bench: cannot pin to CPU $cpu (VANTU_BENCH_CPU)" >&2; exit 2; }

scripts/install-deps.sh --windows --bench || { echo "bench: could not install what the benchmark needs" >&2; exit 1; }

build() {
  local dir=$1; shift
  cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVANTU_WERROR=ON -DVANTU_BUILD_BENCH=ON \
        -DVANTU_BUILD_TESTS=OFF "$@" >/dev/null &&
    cmake --build "$dir" -j "$jobs" --target vantu_bench vantu_segmenter_bench
}

# The load average over 1, 5 and 15 minutes, against the CPU count.
load() {
  local one five fifteen rest
  read -r one five fifteen rest </proc/loadavg
  echo "Load average $1: $one $five $fifteen on $(nproc 2>/dev/null || echo "?") CPUs${2:+; $2}"
}

# run <name> <command...>: one run, pinned to the chosen CPU, its output and
# the load before and after kept in <name>.txt.
outputs=()
failed=()
run() {
  local file=$1; shift
  (
    echo "Pinned to CPU $cpu (VANTU_BENCH_CPU)."
    load before "figures from a loaded machine are noisy: compare ratios within one run, not across runs"
    taskset -c "$cpu" "$@" "${flags[@]}" 2>&1 | tr -d '\r'
    status=${PIPESTATUS[0]}
    load after
    exit "$status"
  ) | tee "$file"
  local status=${PIPESTATUS[0]}
  outputs+=("$file")
  return "$status"
}

for target in "${targets[@]}"; do
  dir=$root/$target
  echo "=== bench $target: build ($dir)"
  case "$target" in
    native)
      if ! build "$dir"; then failed+=("$target"); continue; fi
      echo "=== bench native: run, the allocator reusing freed memory"
      run "$dir/native-reuse.txt" "$dir/bench/vantu_bench" --allocator=reuse || failed+=("native-reuse")
      echo "=== bench native: run, the allocator mapping fresh pages for every block from 128 KiB"
      run "$dir/native-fresh.txt" "$dir/bench/vantu_bench" --allocator=fresh || failed+=("native-fresh")
      echo "=== bench native: the depth segmenter's quality and speed"
      (
        echo "Pinned to CPU $cpu (VANTU_BENCH_CPU)."
        load before "figures from a loaded machine are noisy"
        taskset -c "$cpu" "$dir/bench/vantu_segmenter_bench" 2>&1
        status=$?
        load after
        exit "$status"
      ) | tee "$dir/segmenter.txt"
      [ "${PIPESTATUS[0]}" -eq 0 ] || failed+=("native-segmenter")
      # Where OpenNI2 is installed: the OpenNI2 camera's own work, latency and
      # memory through the real OpenNI2 and the synthetic driver, and the
      # segmenter scored on the recordings the tests play back.
      if cmake --build "$dir" -j "$jobs" --target vantu_openni2_bench vantu_oni_score vantu_oni_recordings \
           >/dev/null 2>&1; then
        echo "=== bench native: the OpenNI2 camera through OpenNI2 and the synthetic driver"
        run "$dir/native-openni2.txt" "$dir/openni2-bench/vantu_openni2_bench" || failed+=("native-openni2")
        echo "=== bench native: the segmenter scored on the .oni recordings"
        : >"$dir/oni-scores.txt"
        for recording in standing:standing unregistered:arms-out; do
          taskset -c "$cpu" "$dir/bench/vantu_oni_score" "$dir/recordings/${recording%%:*}.oni" "${recording#*:}" \
            >>"$dir/oni-scores.txt" 2>&1 || failed+=("native-oni-${recording%%:*}")
        done
        cat "$dir/oni-scores.txt"
      else
        echo "=== bench native: no OpenNI2 camera benchmark (OpenNI2 not found, or its targets did not build)"
      fi
      ;;
    win32|win64)
      toolchain=$PWD/cmake/mingw-i686.cmake
      [ "$target" = win64 ] && toolchain=$PWD/cmake/mingw-x86_64.cmake
      if ! build "$dir" -DCMAKE_TOOLCHAIN_FILE="$toolchain"; then failed+=("$target"); continue; fi
      echo "=== bench $target: run under Wine"
      run "$dir/$target.txt" cmake/wine.sh "$target" "$dir/bench/vantu_bench.exe" || failed+=("$target")
      echo "=== bench $target: the OpenNI2 camera over the stand-in OpenNI2.dll, under Wine"
      if cmake --build "$dir" -j "$jobs" --target vantu_openni2_standin_bench; then
        run "$dir/$target-openni2.txt" cmake/wine.sh "$target" "$dir/bench/openni2/vantu_openni2_standin_bench.exe" ||
          failed+=("$target-openni2")
      else
        failed+=("$target-openni2")
      fi
      ;;
  esac
done

# Every run's tables, one after another.
for file in "${outputs[@]}"; do
  echo
  echo "=== tables of $file"
  grep -E '^(Pinned to|Load average)' "$file"
  sed -n '/^The kernel: \|^The OpenNI2 camera module /,/^Load average after/p' "$file" | grep -v '^Load average after'
done

if [ "${#failed[@]}" -ne 0 ]; then
  echo "bench: FAILED: ${failed[*]}" >&2
  exit 1
fi
