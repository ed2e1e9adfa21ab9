#!/usr/bin/env bash
# Configures and builds Kendrivel with the default preset (tests included).
set -euo pipefail
cd "$(dirname "$0")/.."
cmake --preset default >/dev/null
cmake --build --preset default
