#!/usr/bin/env bash
# The catalogue's speed on 1M files in one run, each figure beside its peer and the ratio: the
# name filters, the listings' first and deep pages and the folder of 100,000 files through the
# executable's bridge (catalogue_bridge_bench.py), the MCP search tool (mcp_search_bench), the
# window's start and the interface's first rows on the window benchmark's tree of 1M files (kept
# in ${TMPDIR:-/tmp}/kendrivel-window-bench), and the first index and refresh against the bare
# INSERT loop (index_run_bench). The tree (900,000 files in 9,999 folders, 100,000 in one folder,
# and ten files of a rare word), its catalogue and its plocate database are made in DATA_DIR when
# missing and kept for the next run; delete DATA_DIR when done.
# Usage: bench/catalogue_speed.sh [DATA_DIR]   (default: build/catalogue-speed)
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/executable.sh
data=$(realpath -m "${1:-build/catalogue-speed}")
if [ ! -f "$data/tree/.complete" ]; then
  rm -rf "$data/tree"
  mkdir -p "$data/tree/data"
  /usr/bin/python3 bench/make_walk_tree.py "$data/tree/data/small" 900000 9999
  /usr/bin/python3 bench/make_walk_tree.py "$data/tree/data/big" 100000 1
  for leaf in 0 1 2 3 4 5 6 7 8 9; do
    touch "$data/tree/data/small/top00$leaf/leaf0000$leaf/kestrel notes.txt"
  done
  touch "$data/tree/.complete"
fi
cmake --preset release >/dev/null
cmake --build --preset release --target kendrivel filter_listing_bench mcp_search_bench \
  index_run_bench
echo "== load before the run: $(cut -d' ' -f1-3 /proc/loadavg) on $(nproc) cores"

echo "== the catalogue, and the in-process filtered listings (filter_listing_bench)"
KENDRIVEL_WALK_TREE="$data/tree/data" KENDRIVEL_BENCH_DATA="$data/catalogue" \
  KENDRIVEL_BENCH_WORD=file004 build/release/bench/filter_listing_bench
echo "== through the executable's bridge"
/usr/bin/python3 bench/catalogue_bridge_bench.py "$(kendrivel_executable build/release)" \
  "$data/catalogue" "$data/tree/data/big/top000/leaf00000"
echo "== the MCP search tool (its own catalogue of 1M files)"
build/release/bench/mcp_search_bench || true
echo "== the window's start"
window_work=${TMPDIR:-/tmp}/kendrivel-window-bench
bash bench/window_start_bench.sh "$window_work"
echo "== the interface's first rows after the first opening (headless Chromium; the window's tree"
echo "   and catalogue; target: median on screen <= 300 ms)"
bash bench/ui_listing_bench.sh "$window_work/tree" "$window_work/catalogue"
echo "== the first index and the unchanged refresh of the same tree"
KENDRIVEL_WALK_TREE="$data/tree/data" build/release/bench/index_run_bench
echo "== load after the run: $(cut -d' ' -f1-3 /proc/loadavg)"
