#!/usr/bin/env bash
# Makes the benchmark tree when it is missing (1M files in 10,000 folders, the walker's tree),
# builds the release preset and times a first index and an unchanged refresh against the bare
# INSERT loop, find and updatedb.plocate on it.
# Usage: bench/index_run_compare.sh [TREE_DIR]   (default: build/walk-tree)
set -euo pipefail
cd "$(dirname "$0")/.."
tree=${1:-build/walk-tree}
if [ ! -f "$tree/.complete" ]; then
  rm -rf "$tree"
  mkdir -p "$tree"
  /usr/bin/python3 bench/make_walk_tree.py "$tree/data"
  touch "$tree/.complete"
fi
cmake --preset release >/dev/null
cmake --build --preset release --target index_run_bench
KENDRIVEL_WALK_TREE="$(realpath "$tree/data")" build/release/bench/index_run_bench
