#!/usr/bin/env bash
# The browsing reads and the application of watched changes on a source of 1M files in 10,000
# folders: 900,000 files in 9,999 folders under small/ and 100,000 in one folder under big/.
# Makes the tree when it is missing, builds the release preset and runs browsing_bench.
# Usage: bench/browsing_compare.sh [TREE_DIR]   (default: build/browse-tree)
set -euo pipefail
cd "$(dirname "$0")/.."
tree=${1:-build/browse-tree}
if [ ! -f "$tree/.complete" ]; then
  rm -rf "$tree"
  mkdir -p "$tree/data"
  /usr/bin/python3 bench/make_walk_tree.py "$tree/data/small" 900000 9999
  /usr/bin/python3 bench/make_walk_tree.py "$tree/data/big" 100000 1
  touch "$tree/.complete"
fi
cmake --preset release >/dev/null
cmake --build --preset release --target browsing_bench kendrivel
KENDRIVEL_BROWSE_TREE="$(realpath "$tree/data")" build/release/bench/browsing_bench
