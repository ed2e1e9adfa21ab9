#!/usr/bin/env bash
# The delete and rename commands against gio trash and the 2 s target (see file_commands_bench.cpp).
# Usage: bench/file_commands_compare.sh [WORK_DIR]
set -euo pipefail
cd "$(dirname "$0")/.."
cmake --preset release >/dev/null
cmake --build --preset release --target file_commands_bench >/dev/null
exec build/release/bench/file_commands_bench "$@"
