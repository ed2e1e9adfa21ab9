#!/usr/bin/env bash
# The name filters on 1M numbered names (bench/make_numbered_tree.py: file_0000000 ...
# file_0999999, as a camera or a scanner names its files) through the executable's bridge,
# each beside plocate in the same run (catalogue_bridge_bench.py's "numbered" words: one file's
# full name, fragments of 7 to 4 digits), with the catalogue's table and index sizes and a
# folder of a thousand of them. The tree, its catalogue and plocate database are made in
# DATA_DIR when missing and kept for the next run; delete DATA_DIR when done.
# Usage: bench/numbered_names_compare.sh [DATA_DIR] [FILES]   (defaults: build/numbered-names, 1000000)
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/executable.sh
data=$(realpath -m "${1:-build/numbered-names}")
files=${2:-1000000}
cmake --preset release >/dev/null
cmake --build --preset release --target kendrivel filter_listing_bench
if [ ! -f "$data/tree/.complete" ]; then
  rm -rf "$data"
  mkdir -p "$data/tree"
  /usr/bin/python3 bench/make_numbered_tree.py "$data/tree/data" "$files"
  touch "$data/tree/.complete"
fi
echo "== the catalogue; load: $(cut -d' ' -f1-3 /proc/loadavg) on $(nproc) cores"
KENDRIVEL_WALK_TREE="$data/tree/data" KENDRIVEL_BENCH_DATA="$data/catalogue" \
  KENDRIVEL_BENCH_WORD=kestrel build/release/bench/filter_listing_bench
echo "== through the executable's bridge; load: $(cut -d' ' -f1-3 /proc/loadavg)"
/usr/bin/python3 bench/catalogue_bridge_bench.py "$(kendrivel_executable build/release)" \
  "$data/catalogue" "$(cat "$data/tree/big_folder")" numbered
