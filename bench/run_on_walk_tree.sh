#!/usr/bin/env bash
# Makes the benchmark tree when it is missing (1M files in 10,000 folders, of the flat shape or
# the deep one, see make_walk_tree.py), builds one benchmark of the release preset and runs it
# on the tree. The benchmark's scratch catalogues go to TMPDIR.
# Usage: bench/run_on_walk_tree.sh BENCH_TARGET [TREE_DIR] [flat|deep]
#   (defaults: build/walk-tree for the flat shape, build/walk-tree-deep for the deep one)
set -euo pipefail
cd "$(dirname "$0")/.."
target=$1
shape=${3:-flat}
case "$shape" in
  flat) tree=${2:-build/walk-tree} ;;
  deep) tree=${2:-build/walk-tree-deep} ;;
  *) echo "the shape is flat or deep, not $shape" >&2; exit 2 ;;
esac
if [ ! -f "$tree/.complete" ]; then
  rm -rf "$tree"
  mkdir -p "$tree"
  /usr/bin/python3 bench/make_walk_tree.py "$tree/data" 1000000 10000 "$shape"
  touch "$tree/.complete"
fi
cmake --preset release >/dev/null
cmake --build --preset release --target "$target"
KENDRIVEL_WALK_TREE="$(realpath "$tree/data")" "build/release/bench/$target"
