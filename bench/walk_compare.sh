#!/usr/bin/env bash
# The walker against find and fdfind on the benchmark tree.
# Usage: bench/walk_compare.sh [TREE_DIR]   (default: build/walk-tree)
exec "$(dirname "$0")/run_on_walk_tree.sh" walker_bench "$@"
