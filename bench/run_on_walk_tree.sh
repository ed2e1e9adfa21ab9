#!/usr/bin/env bash
# Makes the benchmark tree when it is missing (1M files in 10,000 folders), builds one benchmark
# of the release preset and runs it on the tree.
# Usage: bench/run_on_walk_tree.sh BENCH_TARGET [TREE_DIR]   (default: build/walk-tree)
set -euo pipefail
cd "$(dirname "$0")/.."
target=$1
tree=${2:-build/walk-tree}
if [ ! -f "$tree/.complete" ]; then
  rm -rf "$tree"
  mkdir -p "$tree"
  /usr/bin/python3 bench/make_walk_tree.py "$tree/data"
  touch "$tree/.complete"
fi
cmake --preset release >/dev/null
cmake --build --preset release --target "$target"
KENDRIVEL_WALK_TREE="$(realpath "$tree/data")" "build/release/bench/$target"
