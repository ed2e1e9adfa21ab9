#!/usr/bin/env bash
# Configures (the first time) and builds Kendrivel with the default preset (tests included). A
# configured tree re-runs CMake by itself when a CMakeLists.txt changes; on a built tree the
# build finds nothing to do.
set -euo pipefail
cd "$(dirname "$0")/.."
[ -f build/default/build.ninja ] || cmake --preset default >/dev/null
cmake --build --preset default
