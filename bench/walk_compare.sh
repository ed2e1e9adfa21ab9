#!/usr/bin/env bash
# Makes the benchmark tree when it is missing (1M files in 10,000 folders), builds the release
# preset and compares the walker with find and fdfind on it.
# Usage: bench/walk_compare.sh [TREE_DIR]   (default: build/walk-tree)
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
cmake --build --preset release --target walker_bench
KENDRIVEL_WALK_TREE="$(realpath "$tree/data")" build/release/bench/walker_bench
