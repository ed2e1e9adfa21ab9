#!/usr/bin/env bash
# The walker against find and fdfind on the benchmark tree.
# Usage: bench/walk_compare.sh [TREE_DIR] [flat|deep]   (see run_on_walk_tree.sh)
exec "$(dirname "$0")/run_on_walk_tree.sh" walker_bench "$@"
