#!/usr/bin/env bash
# Checks the lock annotations of src/ with clang's thread-safety analysis: each source of the
# layers, as the default build compiles it (its compile_commands.json), is parsed by clang-19 with
# -Wthread-safety as an error. Only parsed, not compiled: it takes a fraction of a build.
# Usage: scripts/check_thread_safety.sh [--layers "LAYER..."] [build folder, default build/default]
#   --layers  only the sources of these layers of src/ (CI leaves out those that the fuzz build
#             has compiled with the same check)
set -euo pipefail
cd "$(dirname "$0")/.."
layers=""
if [ "${1:-}" = --layers ]; then
  layers=$2
  shift 2
fi
build=${1:-build/default}
clang=${CLANG:-clang++-19}
[ -f "$build/compile_commands.json" ] || { echo "no $build/compile_commands.json: configure first" >&2; exit 2; }

# One line per source of src/: the compile command with GCC's precompiled header and output left
# out (clang reads the same headers itself).
python3 - "$build/compile_commands.json" "$clang" "$layers" >"$build/thread_safety_commands" <<'PY'
import json, shlex, sys
entries, clang, layers = json.load(open(sys.argv[1])), sys.argv[2], sys.argv[3].split()
gcc_only = {"-c", "-Winvalid-pch", "-Wno-maybe-uninitialized", "-Wno-array-bounds",
            "-Wno-stringop-overflow", "-Wno-stringop-overread", "-Wno-subobject-linkage"}
for entry in entries:
    words = shlex.split(entry["command"])
    output = words[words.index("-o") + 1]
    # The layers' objects only (src/<layer>/...), not the tests' or the tools'.
    if not output.startswith("src/") or "kendrivel_common_headers" in output:
        continue
    if layers and output.split("/")[1] not in layers:
        continue
    kept, skip = [clang], False
    for word in words[1:]:
        if skip:
            skip = False
        elif word in ("-o", "-include"):
            skip = True
        elif word not in gcc_only and word != entry["file"]:
            kept.append(word)
    # libstdc++ 12 under clang warns of its own deprecated helpers: noise in this check.
    kept += ["-fsyntax-only", "-Wno-deprecated-declarations", "-Wthread-safety",
             "-Werror=thread-safety", entry["file"]]
    print("cd " + shlex.quote(entry["directory"]) + " && " + shlex.join(kept))
PY

count=$(wc -l <"$build/thread_safety_commands")
echo "thread-safety: parsing $count sources with $clang"
status=0
tr '\n' '\0' <"$build/thread_safety_commands" |
  xargs -0 -P "${JOBS:-$(nproc)}" -n 1 sh -c >"$build/thread_safety.log" 2>&1 || status=$?
cat "$build/thread_safety.log"
if ((status)); then
  echo "thread-safety: $(grep -c 'error:' "$build/thread_safety.log" || true) errors" >&2
  exit 1
fi
echo "thread-safety: clean"
