#!/usr/bin/env bash
# Sets up a fresh machine, builds Kendrivel and starts it.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
bash scripts/build.sh
source scripts/executable.sh
exec "$(kendrivel_executable)" "$@"
