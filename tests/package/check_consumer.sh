#!/usr/bin/env bash
# Takes vantu into an outside project the ways a customer does, builds the
# README's host there and runs it beside the library and the simulated camera
# until frames arrive.
#   check_consumer.sh find_package|add_subdirectory|pkg-config <vantu> <vantu source> <work folder>
#                     [<toolchain file> <emulator>...]
# <vantu> is a build tree (find_package and pkg-config install it first) or,
# for find_package and pkg-config, an install tree such as a release
# archive's, taken in as it is.
set -euo pipefail
mode=$1 build=$2 source=$3 work=$4
shift 4
toolchain=${1:-}
[ $# -gt 0 ] && shift
emulator=("$@")

rm -rf "$work"
mkdir -p "$work"
prefix=$work/prefix
host_source=$source/examples/minimal_host.cpp
# The outside project: tests/package/consumer with the README's host as its
# host.cpp.
project=$work/project
cp -r "$source/tests/package/consumer" "$project"
cp "$host_source" "$project/host.cpp"
configure=(-DCMAKE_BUILD_TYPE=Release)
[ -n "$toolchain" ] && configure+=(-DCMAKE_TOOLCHAIN_FILE="$toolchain")

# The install tree to take in: <vantu> itself, or the build installed.
install_tree() {
  if [ -f "$build/CMakeCache.txt" ]; then
    cmake --install "$build" --prefix "$prefix" >/dev/null
  else
    prefix=$build
  fi
}

# A Windows host built as the host guide says imports no mingw runtime DLL:
# it starts beside vantu.dll alone.
imports_only_system() {  # imports_only_system <program.exe>
  local dlls
  dlls=$(objdump -p "$1" | sed -n 's/^[[:space:]]*DLL Name: //p')
  if grep -i -E 'libstdc|libgcc|libwinpthread' <<<"$dlls"; then
    echo "FAIL: $1 imports a mingw runtime DLL: $(tr '\n' ' ' <<<"$dlls")" >&2
    exit 1
  fi
}

run() {  # run <program>: one second of frames
  local output
  local status=0
  # Bounded: a host that hangs fails here rather than holding up the run.
  output=$(timeout -k 10 300 "${emulator[@]}" "$1" 1) || status=$?
  [ "$status" = 124 ] && { echo "FAIL: $1 did not end within 300 s: $output" >&2; exit 1; }
  [ "$status" = 0 ] || { echo "FAIL: $1 ended with $status: $output" >&2; exit 1; }
  echo "$output"
  if ! grep -q -E '^[1-9][0-9]* frames, 0 errors' <<<"$output"; then
    echo "FAIL: no frames reached the host built through $mode" >&2
    exit 1
  fi
}

case "$mode" in
  find_package)
    install_tree
    # A cross toolchain file confines find_package to its target root, so a
    # cross-build names the package's folder itself.
    cmake -S "$project" -B "$work/build" "${configure[@]}" \
      -DCMAKE_PREFIX_PATH="$prefix" -Dvantu_DIR="$prefix/lib/cmake/vantu" >/dev/null
    cmake --build "$work/build" >/dev/null
    if [ -n "$toolchain" ]; then
      # A Windows host finds vantu.dll beside itself, the runtime beside that.
      imports_only_system "$work/build/host.exe"
      cp "$work/build/host.exe" "$prefix/bin/"
      run "$prefix/bin/host.exe"
    else
      run "$work/build/host"  # its RPATH names the installed lib/
    fi
    ;;
  add_subdirectory)
    cmake -S "$project" -B "$work/build" "${configure[@]}" \
      -DVANTU_CONSUMER_MODE=add_subdirectory -DVANTU_SOURCE_DIR="$source" >/dev/null
    # As a subproject vantu is the library alone: no tests, no tools, so a
    # consumer needs neither GoogleTest nor stb.
    if grep -q -E '^(GTest_DIR|VANTU_STB_INCLUDE_DIR)' "$work/build/CMakeCache.txt"; then
      echo "FAIL: vantu as a subproject looked for GoogleTest or stb" >&2
      exit 1
    fi
    cmake --build "$work/build" >/dev/null
    if cmake --build "$work/build" --target help | grep -q -E 'vantu_(unit_tests|sim_runtime|demo)'; then
      echo "FAIL: vantu as a subproject brings its tests or tools along" >&2
      exit 1
    fi
    cp "$build"/sim/libvantu_sim_runtime.so "$work/build/vantu/libvantu_sdk_runtime.so"
    run "$work/build/host"
    ;;
  pkg-config)
    install_tree
    export PKG_CONFIG_PATH=$prefix/lib/pkgconfig
    [ "$(pkg-config --modversion vantu)" = "$(sed -n 's/^Version: //p' "$prefix/lib/pkgconfig/vantu.pc")" ]
    # shellcheck disable=SC2046
    c++ -std=c++17 -Wall -Wextra -Werror "$host_source" $(pkg-config --cflags --libs vantu) \
      -Wl,-rpath,"$prefix/lib" -o "$work/host"
    run "$work/host"
    ;;
  *) echo "check_consumer: unknown mode $mode" >&2; exit 2 ;;
esac
echo "ok: a host took vantu in through $mode and received frames"
