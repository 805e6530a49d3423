#!/usr/bin/env bash
# The test run's own temporary folder: CTest gives every test of a build tree TMPDIR=<folder> (a
# folder per build tree, cmake/TestRun.cmake), so whatever a test or a program it started makes in
# the temporary folder (homes, captured output, wine's server folder, a browser's profile) lands
# there, and every process the run starts carries TMPDIR=<folder> in its environment.
#
#   run_folder.sh begin <folder> [<wine-run.sh>]   first in a run: ends what an interrupted earlier
#                                                  run left and makes the folder afresh
#   run_folder.sh end <folder> [<wine-run.sh>]     last in a run: fails when a process of the run
#                                                  is still there or the folder is not empty (and
#                                                  ends and removes them, so nothing stays)
#
# <wine-run.sh> (the Windows tree): its wine server, kept alive for the run, is stopped first;
# then no process of the wine prefix may remain, nor a temporary home in the prefix's own
# temporary folders. Processes are told apart by their environment alone, so other checkouts'
# runs on the same machine (and their wine servers) are never touched.
set -uo pipefail
mode="${1:-}" folder="${2:-}" wine_run="${3:-}"
if [ "$mode" != begin ] && [ "$mode" != end ] || [ -z "$folder" ]; then
  sed -n '2,16p' "$0" >&2
  exit 2
fi
prefix=""
[ -z "$wine_run" ] || prefix="$(sed -n 's/^export WINEPREFIX="\(.*\)"$/\1/p' "$wine_run")"

# The processes (pid, one per line) whose environment holds TMPDIR=<folder>, or, with a prefix,
# WINEPREFIX=<prefix>; never this script.
run_processes() {
  local marks=(-e "TMPDIR=$folder")
  [ -z "$prefix" ] || marks+=(-e "WINEPREFIX=$prefix")
  grep -lszxF "${marks[@]}" /proc/[0-9]*/environ |
    sed -n 's#^/proc/\([0-9]*\)/environ$#\1#p' | grep -vx "$$"
  return 0
}

# Ends the processes named on standard input: SIGTERM, SIGKILL to those left after 5 s.
end_processes() {
  local pids=() pid i
  mapfile -t pids
  [ "${#pids[@]}" -gt 0 ] || return 0
  kill -TERM "${pids[@]}" 2>/dev/null
  for i in $(seq 50); do
    kill -0 "${pids[@]}" 2>/dev/null || return 0
    sleep 0.1
  done
  kill -KILL "${pids[@]}" 2>/dev/null
  return 0
}

# The temporary homes the Windows tests left in the prefix (wine's temporary folders of its users).
prefix_leftovers() {
  [ -n "$prefix" ] || return 0
  compgen -G "$prefix/drive_c/users/*/Temp/kestrum-*"
  compgen -G "$prefix/drive_c/users/*/AppData/Local/Temp/kestrum-*"
  return 0
}

# The wine server of the run ends first: it is kept alive on purpose, and its end also ends wine's
# own services.
[ -z "$wine_run" ] || "$wine_run" --stop

if [ "$mode" = begin ]; then
  run_processes | end_processes
  prefix_leftovers | while read -r path; do rm -rf "$path"; done
  rm -rf "$folder"
  # Like /tmp (tests run programs as other users too), and ours: a folder of that name that
  # someone else made first is not used.
  mkdir -p -m 1777 "$folder"
  if [ -L "$folder" ] || [ ! -O "$folder" ]; then
    echo "$folder is not this user's own folder" >&2
    exit 1
  fi
  exit 0
fi

status=0
mapfile -t left < <(run_processes)
if [ "${#left[@]}" -gt 0 ]; then
  echo "processes of this test run still running (ended now):"
  for pid in "${left[@]}"; do
    printf '  %s %s\n' "$pid" "$(tr '\0' ' ' 2>/dev/null < "/proc/$pid/cmdline")"
  done
  printf '%s\n' "${left[@]}" | end_processes
  status=1
fi
mapfile -t files < <(find "$folder" -mindepth 1 -maxdepth 3 2>/dev/null; prefix_leftovers)
if [ "${#files[@]}" -gt 0 ]; then
  echo "left in the test run's temporary folders (removed now):"
  printf '  %s\n' "${files[@]}"
  prefix_leftovers | while read -r path; do rm -rf "$path"; done
  status=1
fi
rm -rf "$folder"
[ "$status" = 0 ] && echo "nothing of this test run is left"
exit "$status"
