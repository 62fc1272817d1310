#!/usr/bin/env bash
# Runs a Windows program under Wine, in a prefix of its own for each kind of
# Windows: the one launcher for Windows programs, named as emulator by the
# mingw-w64 toolchain files and used by scripts/test.sh, demo.sh, bench.sh
# and package.sh.
#   cmake/wine.sh win32|win64 <program> [arguments...]
# A Wine prefix is made for one architecture: one that 32-bit-only Wine
# created is a win32 prefix, in which 64-bit Wine cannot start an x64 program
# ("Bad EXE format"). So each kind of Windows has a prefix of its own,
# <folder>/win32 and <folder>/win64, set up on first use; the folder is
# $VANTU_WINE_PREFIXES, by default ~/.cache/vantu/wine. WINEDEBUG defaults to
# -all,err+module: of Wine's own messages only those on a module that cannot
# be loaded, so that a program that cannot even start says why.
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
export WINEDEBUG=${WINEDEBUG:--all,err+module}

# A prefix is ready when it carries our mark, which names the Wine that set
# it up. Wine's own .update-timestamp cannot tell: wineboot writes it when
# the set-up starts, and a program started then runs in a half-made prefix.
# A newer Wine would update the prefix in place under running programs, so a
# prefix of another Wine is set up anew as well.
mark=$WINEPREFIX/.vantu-ready
version=$(wine --version)
ready() { [ -f "$mark" ] && [ "$(cat "$mark")" = "$version" ]; }

# Sets the prefix up, holding the lock (fd 9): what is left of an earlier
# set-up (failed, interrupted, of another Wine) is removed first, and the mark
# is written only once wineboot and the server it started have both ended
# well. wineboot runs as a job, so that a signal stops the set-up at once, and
# its processes with it. They hold the lock too: should this script be killed
# outright, the next waits until they are done, finds no mark and sets up anew.
set_up() {
  local log=$folder/$arch-setup.log status=0 boot
  if [ -e "$WINEPREFIX" ]; then
    echo "wine.sh: $WINEPREFIX is not wholly set up (or was by another Wine); setting it up anew" >&2
    wineserver -k 2>/dev/null || true  # what still runs in it
    wineserver -w 2>/dev/null || true
    rm -rf "$WINEPREFIX"
  fi
  echo "wine.sh: creating the $arch prefix $WINEPREFIX" >&2
  WINEDEBUG=fixme-all wineboot --init >"$log" 2>&1 &
  boot=$!
  trap 'kill "$boot" 2>/dev/null; wineserver -k 2>/dev/null
        echo "wine.sh: setting up $WINEPREFIX was interrupted; the next run sets it up anew" >&2; exit 130' \
    INT TERM HUP
  wait "$boot" || status=$?
  [ "$status" = 0 ] && { wineserver -w >>"$log" 2>&1 || status=$?; }
  trap - INT TERM HUP
  if [ "$status" != 0 ] || [ ! -f "$WINEPREFIX/system.reg" ]; then
    echo "wine.sh: could not set up $WINEPREFIX (wineboot --init and its server: status $status); the end of $log:" >&2
    tail -n 20 "$log" | sed 's/^/  /' >&2
    return 1
  fi
  echo "$version" >"$mark.new"
  mv "$mark.new" "$mark"
}

# Programs start in parallel (ctest -j): one sets the prefix up, the others
# wait for it and look again.
mkdir -p "$folder"
if ! ready; then
  { flock 9; ready || set_up; } 9>"$folder/$arch.lock"
fi

# The prefix's server: the wineserver process that holds the lock in the
# prefix's server folder, .../server-<device>-<inode> of the prefix in hex,
# wherever this Wine keeps that folder. (Every wineserver started works in
# that folder; one that finds the lock taken ends at once.)
server_of_prefix() {
  local id p folder lock
  id=$(printf 'server-%x-%x' "$(stat -c %d "$WINEPREFIX")" "$(stat -c %i "$WINEPREFIX")")
  for p in $(pgrep '^wineserver'); do
    folder=$(readlink "/proc/$p/cwd" 2>/dev/null) || continue
    case "$folder" in */"$id") lock=$(stat -c %i "$folder/lock" 2>/dev/null) && break ;; esac
  done
  [ -n "${lock:-}" ] || return 1
  awk -v lock=":$lock" '$2 == "POSIX" && $4 == "WRITE" && substr($6, length($6) - length(lock) + 1) == lock \
    { print $5; found = 1; exit } END { exit !found }' /proc/locks
}

# Whether that server still runs: it holds its lock until it ends. (A server
# that ended may stay a zombie for a while, which kill -0 takes for alive.)
server_runs() {  # server_runs <pid>
  awk -v pid="$1" '$2 == "POSIX" && $4 == "WRITE" && $5 == pid { found = 1; exit } END { exit !found }' /proc/locks
}

# One server for a batch of runs, kept a minute past the last of them rather
# than started anew for each. A new server starts the prefix's services
# (services.exe, winedevice.exe, ...) with the first program, and they inherit
# that program's output: whoever reads it (ctest, a pipe) would wait for them
# until the server ends. So whoever starts the server also starts the services,
# their output to /dev/null, before any program runs; the others wait on the
# lock. (wineserver -p fails when a server runs already.) Neither keeps the
# lock's descriptor: the server and services outlive this script.
start_server() {
  {
    flock 9
    if ! server_of_prefix >/dev/null; then
      if wineserver -p60 </dev/null >/dev/null 2>&1 9>&-; then
        wine cmd /c exit </dev/null >/dev/null 2>&1 9>&- || true
      fi
    fi
  } 9>"$folder/$arch.lock"
}

# Wine's server can crash (8.0's does now and then while many programs start
# at once), and a program whose server has gone waits for it for ever, or
# ends at once with status 0 as if it had passed. So, unless it writes to a
# terminal (where someone sees a hang, and Ctrl-C reaches the program),
# the program runs watched: should its server end before it does, the run
# is lost whatever its status, said to be lost, and run again on a new
# server, at most twice more. TERM is passed on to the program; INT and HUP
# come to it from the terminal, if any, itself.
run_watched() {  # sets status and lost
  local server program watcher
  server=$(server_of_prefix) || { lost=1; status=125; return; }
  if { : <&0; } 2>/dev/null; then wine "$@" <&0 & else wine "$@" & fi
  program=$!
  program_pid=$program
  (
    while kill -0 "$program" 2>/dev/null; do
      server_runs "$server" || { kill -KILL "$program"; exit; }
      sleep 0.5
    done
  ) >/dev/null 2>&1 &
  watcher=$!
  status=0
  wait "$program" 2>/dev/null || status=$?
  while [ "$status" -gt 128 ] && kill -0 "$program" 2>/dev/null; do
    status=0
    wait "$program" 2>/dev/null || status=$?
  done
  kill "$watcher" 2>/dev/null || true
  wait "$watcher" 2>/dev/null || true
  lost=0
  server_runs "$server" || lost=1
}

if [ -t 1 ]; then
  start_server
  exec wine "$@"
fi
program_pid=
trap ':' INT HUP
trap '[ -n "$program_pid" ] && kill -TERM "$program_pid" 2>/dev/null' TERM
set +e
for attempt in 1 2 3; do
  start_server
  run_watched "$@"
  [ "$lost" = 0 ] && exit "$status"
  echo "wine.sh: the Wine server of $WINEPREFIX ended under $1 (attempt $attempt of 3): this run of it is lost," \
       "whatever it printed" >&2
  echo "$(date -u +%FT%TZ) $arch $*" >>"$folder/lost-runs.log"
  # Not all at once with the others that lost the same server.
  sleep "$((1 + RANDOM % 3)).$((RANDOM % 10))"
done
echo "wine.sh: $1 lost its Wine server three times; giving up" >&2
exit 125
