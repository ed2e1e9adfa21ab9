#!/usr/bin/env bash
# Sets up a fresh machine, builds Kendrivel and runs every test. Extra arguments go to ctest
# (for example: -L unit).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
bash scripts/build.sh
ctest --preset default "$@"
