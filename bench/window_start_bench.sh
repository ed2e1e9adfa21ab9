#!/usr/bin/env bash
# The window's start as a user has it: the real executable (release preset) started under Xvfb
# with no test-mode variable, on fresh XDG folders that hold a catalogue of 1M files whose source
# folder is on disk (so the start-up watch and refresh run for real), timed from outside by
# bench/window_start_probe from the process's start to
#   - the window's first paint: the first screen that is not the empty one (the window, its menu
#     bar and an empty web view),
#   - the page's first paint: the first screen whose page shows more than one colour,
#   - the first rows on screen: the first screen whose file list shows the rows it shows at the
#     end of the run (90% of the pixels by which that list differs from the empty catalogue's;
#     for the empty catalogue, its list as at the end; see window_start_rows.py),
# beside the same executable with an empty catalogue, in the same run, with the ratios. Median
# of RUNS fresh starts of each (default 5), alternating. The log's own timestamps of each start
# are read beside the frames, which are dropped once a pair of starts is measured.
# Makes the tree (1M files in 10,000 folders) when it is missing and indexes it once into a
# catalogue kept beside it; later runs reuse both.
# Usage: bench/window_start_bench.sh [WORK_DIR] [RUNS]
#   (default WORK_DIR: /tmp/kendrivel-window-bench; remove it when done, it takes about 1 GB)
set -euo pipefail
cd "$(dirname "$0")/.."
repo=$(pwd)
work=${1:-${TMPDIR:-/tmp}/kendrivel-window-bench}
runs=${2:-5}
tree=$work/tree
catalogue=$work/catalogue
mkdir -p "$work"
work=$(realpath "$work")
tree=$work/tree
catalogue=$work/catalogue

if [ ! -f "$tree/.complete" ]; then
  rm -rf "$tree"
  mkdir -p "$tree"
  /usr/bin/python3 bench/make_walk_tree.py "$tree/data" 1000000 10000 deep
  touch "$tree/.complete"
fi
cmake --preset release >/dev/null
cmake --build --preset release --target kendrivel window_start_probe
source scripts/executable.sh
app=$(realpath "$(kendrivel_executable build/release)")
probe=$repo/build/release/bench/window_start_probe

# The catalogues are made in the test mode, which also marks the first run as done (a user who
# has a catalogue has seen the welcome); the measured starts run without it.
if [ ! -f "$catalogue/.complete" ]; then
  rm -rf "$catalogue"
  node bench/ui_listing_bench.mjs index "$app" "$tree/data" "$catalogue"
  sqlite3 "$catalogue/data/kendrivel.db" "PRAGMA wal_checkpoint(TRUNCATE)" >/dev/null
  touch "$catalogue/.complete"
fi
empty=$work/empty-catalogue
if [ ! -f "$empty/.complete" ]; then
  rm -rf "$empty"
  mkdir -p "$empty/data"
  # exec: the coproc's process is the executable itself, which the TERM below ends.
  coproc EMPTY { exec env KENDRIVEL_DATA_DIR="$empty/data" KENDRIVEL_E2E=1 KENDRIVEL_E2E_HEADLESS=1 \
    KENDRIVEL_E2E_BRIDGE=127.0.0.1:0 HOME="$empty/home" XDG_DATA_HOME="$empty/home/data" \
    XDG_STATE_HOME="$empty/home/state" XDG_CACHE_HOME="$empty/home/cache" "$app"; }
  read -r -u "${EMPTY[0]}" line
  case $line in
    *"E2E bridge"*) ;;
    *) echo "the empty catalogue was not made: $line" >&2; exit 1 ;;
  esac
  kill -TERM "$EMPTY_PID"
  wait "$EMPTY_PID" || true
  sqlite3 "$empty/data/kendrivel.db" "PRAGMA wal_checkpoint(TRUNCATE)" >/dev/null
  touch "$empty/.complete"
fi

display_fd=$work/display
rm -f "$display_fd"
Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp 3>"$display_fd" >/dev/null 2>&1 &
xvfb=$!
for _ in $(seq 100); do [ -s "$display_fd" ] && break; sleep 0.1; done
export DISPLAY=:$(head -1 "$display_fd")
# One session bus for every start, as a desktop session has: the first start brings up what
# stays for the session (the accessibility bus), so a start that is not counted goes first.
dbus-daemon --session --fork --print-address=3 --print-pid=4 3>"$work/bus-address" 4>"$work/bus-pid"
trap 'kill "$xvfb" "$(cat "$work/bus-pid")" 2>/dev/null || true' EXIT
export DBUS_SESSION_BUS_ADDRESS=$(cat "$work/bus-address")

# One fresh start on a copy of the catalogue file in new XDG folders; its frames and log go to
# the run's folder. The source was last indexed a day ago, as after a night, so that the
# start-up refresh runs.
start_once() {
  local kind=$1 number=$2 db=$3
  local run=$work/runs/$kind-$number
  rm -rf "$run"
  mkdir -p "$run/home/data/com.kendrivel" "$run/home/state" "$run/home/cache" "$run/home/runtime"
  chmod 700 "$run/home/runtime"
  cp "$db" "$run/home/data/com.kendrivel/kendrivel.db"
  cp -r "$(dirname "$db")/content-index" "$run/home/data/com.kendrivel/"
  sqlite3 "$run/home/data/com.kendrivel/kendrivel.db" \
    "UPDATE sources SET last_synced_at = CAST(strftime('%s', 'now') AS INTEGER) - 86400"
  sync
  sleep 1
  env -i PATH="$PATH" DISPLAY="$DISPLAY" HOME="$run/home" XDG_DATA_HOME="$run/home/data" \
    XDG_STATE_HOME="$run/home/state" XDG_CACHE_HOME="$run/home/cache" \
    XDG_RUNTIME_DIR="$run/home/runtime" DBUS_SESSION_BUS_ADDRESS="$DBUS_SESSION_BUS_ADDRESS" \
    LANG=C.UTF-8 "$probe" "$run/frames" 3000 8000 "$app" >"$run/probe.txt" 2>"$run/probe.err" \
    || true
  rm -f "$run/home/data/com.kendrivel/kendrivel.db"*
}

start_once warm-up 0 "$empty/data/kendrivel.db"
for number in $(seq "$runs"); do
  start_once empty "$number" "$empty/data/kendrivel.db"
  start_once large "$number" "$catalogue/data/kendrivel.db"
  /usr/bin/python3 bench/window_start_rows.py pair "$work/runs" "$number"
done
rm -rf "$work/runs/warm-up-0/frames"
/usr/bin/python3 bench/window_start_rows.py summary "$work/runs" "$runs"
echo "load average at the end: $(cut -d' ' -f1-3 /proc/loadavg) on $(nproc) cores"
