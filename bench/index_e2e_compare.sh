#!/usr/bin/env bash
# A first index and an unchanged refresh through the executable (end-to-end test mode, the
# test bridge) against the bare INSERT loop, find, fdfind and updatedb.plocate on the tree.
# Usage: bench/index_e2e_compare.sh [TREE_DIR] [flat|deep]   (see run_on_walk_tree.sh)
exec "$(dirname "$0")/run_on_walk_tree.sh" index_e2e_bench "$@"
