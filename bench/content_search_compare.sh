#!/usr/bin/env bash
# Content search through the real executable against Recoll run by hand: the first content
# index of a tree of 10,000 documents (txt, md, docx, pdf) and the p95 of one-word searches.
# The tree is made in DATA_DIR when missing and kept for the next run; delete DATA_DIR when done.
# Usage: bench/content_search_compare.sh [DATA_DIR]   (default: build/content-bench)
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/executable.sh
data=$(realpath -m "${1:-build/content-bench}")
if [ ! -f "$data/.complete" ]; then
  rm -rf "$data"
  /usr/bin/python3 bench/make_content_documents.py "$data"
  touch "$data/.complete"
fi
cmake --preset release >/dev/null
cmake --build --preset release --target kendrivel
/usr/bin/python3 bench/content_search_bench.py "$(kendrivel_executable build/release)" "$data"
