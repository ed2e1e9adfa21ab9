#!/usr/bin/env bash
# A first index and an unchanged refresh against the bare INSERT loop, find and updatedb.plocate
# on the benchmark tree.
# Usage: bench/index_run_compare.sh [TREE_DIR] [flat|deep]   (see run_on_walk_tree.sh)
exec "$(dirname "$0")/run_on_walk_tree.sh" index_run_bench "$@"
