#!/usr/bin/env bash
# Builds the fuzz targets (the fuzz preset: clang-19, libFuzzer, AddressSanitizer and
# UndefinedBehaviorSanitizer) and runs each for a given time from its seed corpus in
# fuzz/corpus/<name>, with its dictionary from fuzz/dict. New inputs go to build/fuzz/corpus, a
# crashing input to build/fuzz/crashes/<name>/. Prints each target's executions and coverage;
# fails if any target found a crash.
#
# Usage: scripts/fuzz.sh [--seconds N] [--jobs J] [target...]
#   --seconds N  run time of each target (default 180: the nineteen targets in about an hour
#                one at a time, or a quarter of it four at a time)
#   --jobs J     targets run at once (default 1)
#   --preset P   the configure and build preset (default fuzz; CI takes fuzz-smoke, unoptimised)
#   target...    names of fuzz/CMakeLists.txt (json, url, zip_reader, ...); default all
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=180
jobs=1
preset=fuzz
targets=()
while (($#)); do
  case $1 in
    --seconds) seconds=$2; shift 2 ;;
    --seconds=*) seconds=${1#*=}; shift ;;
    --jobs) jobs=$2; shift 2 ;;
    --jobs=*) jobs=${1#*=}; shift ;;
    --preset) preset=$2; shift 2 ;;
    --preset=*) preset=${1#*=}; shift ;;
    -h|--help) sed -n '2,14p' "$0"; exit 0 ;;
    -*) echo "fuzz: unknown option $1" >&2; exit 2 ;;
    *) targets+=("$1"); shift ;;
  esac
done

build=build/$preset
[ -f "$build/build.ninja" ] || cmake --preset "$preset" >/dev/null
cmake --build --preset "$preset"

if ((${#targets[@]} == 0)); then
  mapfile -t targets < <(sed -n 's/^ *kendrivel_fuzzer(\([a-z0-9_]*\) .*/\1/p' fuzz/CMakeLists.txt)
  # The spreadsheet formats share one source, named in a loop.
  targets+=(xlsx xlsb ods)
fi

# The dictionary of a target: its own, else the one of its family of formats.
dictionary_of() {
  case $1 in
    xlsx | xlsb | ods | docx | pptx | zip_reader) echo fuzz/dict/office.dict ;;
    *) [ -f "fuzz/dict/$1.dict" ] && echo "fuzz/dict/$1.dict" ;;
  esac
}

# Each target's own scratch folder (the file-reading targets write their input there).
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

run_target() {
  local name=$1 work=$build/corpus/$1 crashes=$build/crashes/$1 log=$build/logs/$1.log
  local dict
  dict=$(dictionary_of "$name" || true)
  mkdir -p "$work" "$crashes" "$(dirname "$log")" "$scratch/$name"
  local status=0
  TMPDIR=$scratch/$name "$build/fuzz/fuzz_$name" -max_total_time="$seconds" -timeout=20 \
    -rss_limit_mb=2560 -max_len=65536 -print_final_stats=1 -artifact_prefix="$crashes/" \
    ${dict:+-dict="$dict"} "$work" "fuzz/corpus/$name" >"$log" 2>&1 || status=$?
  # libFuzzer's last progress line: "#<runs> DONE cov: C ft: F corp: ..."
  local done_line
  done_line=$(grep -a -E '^#[0-9]+' "$log" | tail -1 || true)
  if ((status)); then
    printf '%-20s CRASH (status %d): %s\n' "$name" "$status" "$(ls "$crashes" | head -1)"
    grep -a -m1 -E 'ERROR: |runtime error:|SUMMARY:|property broken' "$log" | sed 's/^/    /' || true
  else
    printf '%-20s %s\n' "$name" "$done_line"
  fi
  return "$status"
}

echo "fuzz: ${#targets[@]} targets, ${seconds} s each, $jobs at a time"
failed=0
running=0
for name in "${targets[@]}"; do
  [ -x "$build/fuzz/fuzz_$name" ] || { echo "fuzz: no target $name" >&2; exit 2; }
  run_target "$name" &
  running=$((running + 1))
  if ((running >= jobs)); then
    wait -n || failed=1
    running=$((running - 1))
  fi
done
while ((running > 0)); do
  wait -n || failed=1
  running=$((running - 1))
done
exit "$failed"
