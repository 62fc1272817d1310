#!/usr/bin/env bash
# Starts a Windows program through the Wine launcher while the launcher sets
# a prefix up: in a prefix folder of this test's own that does not exist yet,
# the first set-up is interrupted, then the program is started many times at
# once and more while the set-up is under way, staggered. Every run must end
# with status 0 and print <expected line>: none may run in a half-made prefix.
# Then a run into a pipe right after the server ended: the pipe must end
# with the run. Last, a run whose server is killed under it must be run
# again, and said to be.
#   check_fresh_prefix.sh <folder> <expected line> <launcher> <win32|win64> <program> [arguments...]
# <folder> is removed first, and again once every run passed.
set -uo pipefail
folder=$1 expected=$2 launcher=$3 arch=$4
shift 4
program=("$@")
at_once=6 staggered=10

rm -rf "$folder"
mkdir -p "$folder/runs"
export VANTU_WINE_PREFIXES=$folder/prefixes

start() {  # start <name>: one run in the background, its output in runs/<name>
  "$launcher" "$arch" "${program[@]}" >"$folder/runs/$1" 2>&1 &
  pids+=($!)
  names+=("$1")
}

# A set-up stopped half-way, as by a test's time limit or Ctrl-C: once the
# prefix is there, the launcher is ended.
"$launcher" "$arch" "${program[@]}" >"$folder/interrupted" 2>&1 &
first=$!
for _ in $(seq 300); do
  [ -d "$VANTU_WINE_PREFIXES/$arch" ] && break
  sleep 0.1
done
sleep 0.5
kill -TERM "$first" 2>/dev/null
wait "$first"

pids=() names=()
for i in $(seq "$at_once"); do start "at-once-$i"; done
for i in $(seq "$staggered"); do
  sleep 0.5
  start "staggered-$i"
done

failed=0
for i in "${!pids[@]}"; do
  status=0
  wait "${pids[$i]}" || status=$?
  if [ "$status" != 0 ] || ! grep -q -F -- "$expected" "$folder/runs/${names[$i]}"; then
    echo "FAIL: run ${names[$i]} ended with status $status:" >&2
    sed 's/^/  /' "$folder/runs/${names[$i]}" >&2
    failed=1
  fi
done

# A program's output ends with the program. The first program of a new
# server starts the prefix's services, which would inherit its output and keep
# it open for as long as the server lives (a minute past the last program, or
# for ever while others keep starting): whoever reads it, ctest or a pipe,
# would wait for them. So, with the server just ended, one run into a pipe:
# its reader must see the end well before the server's minute is up.
stop_server() { WINEPREFIX=$VANTU_WINE_PREFIXES/$arch wineserver -k 2>/dev/null && WINEPREFIX=$VANTU_WINE_PREFIXES/$arch wineserver -w; }
stop_server
status=0
timeout 45 bash -c '"$@" 2>&1 | cat' piped "$launcher" "$arch" "${program[@]}" >"$folder/runs/piped" || status=$?
if [ "$status" != 0 ] || ! grep -q -F -- "$expected" "$folder/runs/piped"; then
  [ "$status" = 124 ] && echo "FAIL: the piped run's output stayed open 45 s after it was started" >&2
  echo "FAIL: the piped run ended with status $status:" >&2
  sed 's/^/  /' "$folder/runs/piped" >&2
  failed=1
fi
# A Wine server that crashes under a program: the run is lost whatever the
# program then did (it would wait for ever, or end with status 0 as if it had
# passed), is said to be lost, and is run again on a new server. The server
# is killed outright once the program runs; a program that ended first is
# tried again, up to three times.
said_lost=0
for try in 1 2 3; do
  timeout -k 5 90 "$launcher" "$arch" "${program[@]}" >"$folder/runs/lost" 2>&1 &
  run=$!
  for _ in $(seq 400); do
    # The program's own Wine process (its command line may be the Windows
    # form of its path), not the launcher's shell.
    for p in $(pgrep -f -- "${program[0]##*/}"); do
      case "$(readlink "/proc/$p/exe" 2>/dev/null)" in */wine | */wine64 | */wine-preloader | */wine64-preloader) break 2 ;; esac
    done
    sleep 0.05
  done
  WINEPREFIX=$VANTU_WINE_PREFIXES/$arch wineserver -k9 2>/dev/null
  status=0
  wait "$run" || status=$?
  if grep -q -F "this run of it is lost" "$folder/runs/lost"; then
    said_lost=1
    if [ "$status" != 0 ] || [ "$(grep -c -F -- "$expected" "$folder/runs/lost")" -lt 1 ]; then
      echo "FAIL: the run that lost its server was not run again to the end (status $status):" >&2
      sed 's/^/  /' "$folder/runs/lost" >&2
      failed=1
    fi
    break
  fi
done
if [ "$said_lost" = 0 ]; then
  echo "FAIL: a run whose server was killed under it was not said to be lost (three tries):" >&2
  sed 's/^/  /' "$folder/runs/lost" >&2
  failed=1
fi

# This prefix's server, kept alive for a batch of runs, is not needed after.
stop_server
if [ "$failed" = 0 ]; then
  echo "ok: $((at_once + staggered)) runs while $arch's prefix was set up, after an interrupted set-up, all passed;" \
       "a run's piped output ended with it; a run whose server was killed was run again"
  rm -rf "$folder"
fi
exit "$failed"
