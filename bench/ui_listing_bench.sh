#!/usr/bin/env bash
# The listing of the interface on a source of 1M files, in headless Chromium against the real
# executable (release preset) in headless end-to-end mode: time to the first rows after the page
# opens, that End and the bottom of the scroll track show the last file, and what the frames cost
# while 10,000 rows scroll by (from Chromium's trace, with frames at 60 Hz and again with frames
# made as fast as their work allows).
# Makes the tree (1M files in 10,000 folders) when it is missing and indexes it once into a
# catalogue kept beside it; later runs reuse both.
# Usage: bench/ui_listing_bench.sh [TREE_DIR] [CATALOGUE_DIR]
#   (defaults: /tmp/kendrivel-ui-bench/tree and /tmp/kendrivel-ui-bench/catalogue; remove that
#   folder when done, it takes about 1 GB)
set -euo pipefail
cd "$(dirname "$0")/.."
work=${TMPDIR:-/tmp}/kendrivel-ui-bench
tree=${1:-$work/tree}
catalogue=${2:-$work/catalogue}
if [ ! -f "$tree/.complete" ]; then
  rm -rf "$tree"
  mkdir -p "$tree"
  /usr/bin/python3 bench/make_walk_tree.py "$tree/data" 1000000 10000 deep
  touch "$tree/.complete"
fi
cmake --preset release >/dev/null
cmake --build --preset release --target kendrivel
source scripts/executable.sh
app=$(kendrivel_executable build/release)
if [ ! -f "$catalogue/.complete" ]; then
  rm -rf "$catalogue"
  node bench/ui_listing_bench.mjs index "$app" "$(realpath "$tree/data")" "$catalogue"
  touch "$catalogue/.complete"
fi
# Marked as indexed a moment ago and for long, so that the start-up refresh of the page leaves
# the source alone while the figures are taken.
sqlite3 "$catalogue/data/kendrivel.db" \
  "UPDATE sources SET last_synced_at = CAST(strftime('%s', 'now') AS INTEGER), last_index_duration_ms = 3600000"
node bench/ui_listing_bench.mjs measure "$app" "$catalogue"
