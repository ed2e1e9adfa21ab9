#!/usr/bin/env bash
# Builds the release preset and runs every benchmark in bench/.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
cmake --preset release >/dev/null
cmake --build --preset release
for bench in build/release/bench/*_bench; do
  echo "== $(basename "$bench")"
  "$bench" "$@"
done
