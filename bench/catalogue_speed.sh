#!/usr/bin/env bash
# The catalogue's speed on 1M files in one run, each figure beside its peer and the ratio, on two
# trees: the synthetic one (900,000 files of 100 repeated names in 9,999 folders, 100,000 in one
# folder, and ten files of a rare word; bench/make_walk_tree.py) and the realistic one (1M files
# made from this machine's own file names, folders, sizes and dates, with copies, versions and
# dated exports; bench/make_real_tree.py). On each: the name filters, the listings' first and
# deep pages and the largest folder through the executable's bridge (catalogue_bridge_bench.py,
# beside plocate, ls and find), the MCP search tool on the same catalogue (mcp_search_bench), the
# name filters while a first index of the tree runs (counts_during_index_bench.py), the
# first index and refresh in process against the bare INSERT loop (index_run_bench) and through
# the executable (index_e2e_bench), each beside find, fdfind and updatedb.plocate. The window's
# start and the interface's first rows run on the window benchmark's own tree of 1M files (kept
# in ${TMPDIR:-/tmp}/kendrivel-window-bench) after the synthetic tree's figures.
# The trees, their catalogues and plocate databases are made in DATA_DIR when missing and kept
# for the next run; delete DATA_DIR when done.
# Usage: bench/catalogue_speed.sh [DATA_DIR] [synthetic|realistic|both]
#   (defaults: build/catalogue-speed, both)
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/executable.sh
data=$(realpath -m "${1:-build/catalogue-speed}")
trees=${2:-both}
case "$trees" in
  synthetic|realistic|both) ;;
  *) echo "the trees are synthetic, realistic or both, not $trees" >&2; exit 2 ;;
esac
cmake --preset release >/dev/null
cmake --build --preset release --target kendrivel filter_listing_bench mcp_search_bench \
  index_run_bench index_e2e_bench

make_synthetic_tree() {  # DIR
  mkdir -p "$1/data"
  /usr/bin/python3 bench/make_walk_tree.py "$1/data/small" 900000 9999
  /usr/bin/python3 bench/make_walk_tree.py "$1/data/big" 100000 1
  for leaf in 0 1 2 3 4 5 6 7 8 9; do
    touch "$1/data/small/top00$leaf/leaf0000$leaf/kestrel notes.txt"
  done
  echo "$1/data/big/top000/leaf00000" >"$1/big_folder"
}

make_realistic_tree() {  # DIR
  /usr/bin/python3 bench/make_real_tree.py "$1/data" 1000000
}

load() { echo "$(cut -d' ' -f1-3 /proc/loadavg) on $(nproc) cores"; }

run_on_tree() {  # KIND WORD
  local kind=$1 word=$2 here="$data/$1"
  if [ ! -f "$here/tree/.complete" ]; then
    rm -rf "$here"
    mkdir -p "$here/tree"
    "make_${kind}_tree" "$here/tree"
    touch "$here/tree/.complete"
  fi
  echo "==== the $kind tree ($here/tree/data); load before: $(load)"
  echo "== the catalogue, and the in-process filtered listings (filter_listing_bench)"
  KENDRIVEL_WALK_TREE="$here/tree/data" KENDRIVEL_BENCH_DATA="$here/catalogue" \
    KENDRIVEL_BENCH_WORD="$word" build/release/bench/filter_listing_bench
  echo "== through the executable's bridge; load: $(load)"
  # The catalogue keeps the tree's paths as they were given, through any link on the way; the
  # big folder was written under the tree's real path.
  local big real_data
  big=$(cat "$here/tree/big_folder")
  real_data=$(realpath "$here/tree/data")
  big="$here/tree/data${big#"$real_data"}"
  /usr/bin/python3 bench/catalogue_bridge_bench.py "$(kendrivel_executable build/release)" \
    "$here/catalogue" "$big" "$kind"
  echo "== the MCP search tool on the same catalogue; load: $(load)"
  KENDRIVEL_BENCH_DATA="$here/catalogue" build/release/bench/mcp_search_bench "$kind" || true
  echo "== the name filters while a first index of the tree runs; load: $(load)"
  /usr/bin/python3 bench/counts_during_index_bench.py "$(kendrivel_executable build/release)" \
    "$here/tree/data" "$kind"
  echo "== the first index and the unchanged refresh in process; load: $(load)"
  KENDRIVEL_WALK_TREE="$here/tree/data" build/release/bench/index_run_bench
  echo "== the same through the executable; load: $(load)"
  KENDRIVEL_WALK_TREE="$here/tree/data" build/release/bench/index_e2e_bench
  echo "==== the $kind tree done; load after: $(load)"
}

if [ "$trees" != realistic ]; then
  run_on_tree synthetic file004
  echo "== the window's start; load: $(load)"
  window_work=${TMPDIR:-/tmp}/kendrivel-window-bench
  bash bench/window_start_bench.sh "$window_work"
  echo "== the interface's first rows after the first opening (headless Chromium; the window's tree"
  echo "   and catalogue; target: median on screen <= 300 ms)"
  bash bench/ui_listing_bench.sh "$window_work/tree" "$window_work/catalogue"
fi
if [ "$trees" != synthetic ]; then
  run_on_tree realistic test
fi
