#!/usr/bin/env bash
# Sets up a fresh machine, builds Kendrivel and runs every test, and prints how long each phase
# took. Extra arguments go to ctest (for example: -L unit).
#   --sanitize=address  the whole suite built with AddressSanitizer and UndefinedBehaviorSanitizer
#                       (preset asan, in build/asan)
#   --sanitize=thread   the tests of the parts that run on many threads built with
#                       ThreadSanitizer (preset tsan, in build/tsan)
set -euo pipefail
cd "$(dirname "$0")/.."

preset=default
ctest_args=()
for argument in "$@"; do
  case $argument in
    --sanitize=address) preset=asan ;;
    --sanitize=thread) preset=tsan ;;
    --sanitize=*)
      echo "unknown sanitizer: ${argument#--sanitize=} (address or thread)" >&2
      exit 2
      ;;
    *) ctest_args+=("$argument") ;;
  esac
done

phase_times=()
print_phase_times() {
  ((${#phase_times[@]})) || return 0
  echo
  echo "== phases ($(nproc) cores)"
  printf '%s\n' "${phase_times[@]}"
}
trap print_phase_times EXIT

# Runs one phase and keeps its time; a failing phase ends the run with its status.
phase() {
  local name=$1 start=$SECONDS status=0
  shift
  "$@" || status=$?
  phase_times+=("$(printf '%-10s %5d s' "$name" $((SECONDS - start)))")
  return "$status"
}

phase setup bash scripts/setup.sh
if [ -f "build/$preset/build.ninja" ]; then
  phase configure true
else
  phase configure cmake --preset "$preset" >/dev/null
fi
phase build cmake --build --preset "$preset"
# Under CI also what a GCC build cannot check: each fuzz target built (clang-19, whose build of
# the layers below them also makes the thread-safety analysis of their lock annotations) and run
# for a few seconds from its corpus (scripts/fuzz.sh runs them longer), then the same analysis
# of the layers the fuzz build leaves out.
if [ "${CI:-}" = true ] && [ "$preset" = default ]; then
  phase fuzz bash scripts/fuzz.sh --preset fuzz-smoke --seconds 5 --jobs "$(nproc)"
  phase threads bash scripts/check_thread_safety.sh --layers "operations updater commands runtime app"
fi
# Most tests spend their time waiting on servers, browsers and child processes (on two cores,
# eight at once kept nearly four busy), so four run per core; the end-to-end and peer tests keep
# their own limit (tests/resources.json), and beyond 32 at once a large machine gains nothing.
# A sanitized test takes two to three times the memory and the time of a plain one: two a core.
per_core=4
[ "$preset" = default ] || per_core=2
jobs=$(($(nproc) * per_core))
((jobs <= 32)) || jobs=32
phase tests ctest --preset "$preset" --parallel "$jobs" "${ctest_args[@]}"
