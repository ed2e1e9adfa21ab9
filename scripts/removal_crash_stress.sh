#!/usr/bin/env bash
# Kills a source removal with SIGKILL at random moments many times over (default 200 trials)
# and checks after each kill that the catalogue is sound and the next start finishes the
# removal. Usage: scripts/removal_crash_stress.sh [trials] [seed]
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/build.sh
export KENDRIVEL_REMOVAL_CRASH_TRIALS="${1:-200}"
[ -n "${2:-}" ] && export KENDRIVEL_REMOVAL_CRASH_SEED="$2"
exec ./build/default/tests/sources_integration_tests --gtest_filter='RemovalCrash.*'
