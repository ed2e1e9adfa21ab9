#!/usr/bin/env bash
# The local file operations against cp -a and mv (see file_operations_bench.cpp).
# Usage: bench/file_operations_compare.sh [WORK_DIR] [OTHER_VOLUME_DIR]
set -euo pipefail
cd "$(dirname "$0")/.."
cmake --preset release >/dev/null
cmake --build --preset release --target file_operations_bench >/dev/null
exec build/release/bench/file_operations_bench "$@"
