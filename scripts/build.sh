#!/usr/bin/env bash
# Configures (the first time) and builds Kendrivel with a preset: the default one (tests
# included) unless another is named, for example `app` (the optimised application alone). A
# configured tree re-runs CMake by itself when a CMakeLists.txt changes; on a built tree the
# build finds nothing to do.
#   bash scripts/build.sh [preset [cmake --build arguments...]]
set -euo pipefail
cd "$(dirname "$0")/.."
preset=${1:-default}
(($#)) && shift
[ -f "build/$preset/build.ninja" ] || cmake --preset "$preset" >/dev/null
cmake --build --preset "$preset" "$@"
