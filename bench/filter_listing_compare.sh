#!/usr/bin/env bash
# The filtered listings on a catalogue of the benchmark tree (1M files in 10,000 folders), in
# process and through the real executable's end-to-end bridge, against plocate and the bare
# SELECT COUNT(*). The tree, the catalogue and the plocate database are made in DATA_DIR when
# missing and kept for the next run; delete DATA_DIR when done.
# Usage: bench/filter_listing_compare.sh [DATA_DIR] [WORD]   (default: build/filter-bench, file0042)
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/executable.sh
data=$(realpath -m "${1:-build/filter-bench}")
word=${2:-file0042}
if [ ! -f "$data/tree/.complete" ]; then
  rm -rf "$data/tree"
  mkdir -p "$data/tree"
  /usr/bin/python3 bench/make_walk_tree.py "$data/tree/data"
  # Ten files of a rare word, for the name filter's search beside the common words of the tree.
  for leaf in 0 1 2 3 4 5 6 7 8 9; do
    touch "$data/tree/data/top00$leaf/leaf0000$leaf/kestrel notes.txt"
  done
  touch "$data/tree/.complete"
fi
cmake --preset release >/dev/null
cmake --build --preset release --target filter_listing_bench kendrivel
KENDRIVEL_WALK_TREE="$data/tree/data" KENDRIVEL_BENCH_DATA="$data/catalogue" \
  KENDRIVEL_BENCH_WORD="$word" build/release/bench/filter_listing_bench
/usr/bin/python3 bench/filter_bridge_bench.py "$(kendrivel_executable build/release)" "$data/catalogue" "$word"
