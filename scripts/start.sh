#!/usr/bin/env bash
# Sets up a fresh machine, builds the optimised application alone (the app preset, without the
# tests), puts it in this user's application menu and starts it. KENDRIVEL_START_PRESET names
# another preset (the start command's test runs it on the tree it belongs to); of its build only
# the executable is brought up to date, so that a start never rebuilds the tests' programs while
# the suite runs them.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
preset=${KENDRIVEL_START_PRESET:-app}
bash scripts/build.sh "$preset" --target kendrivel
source scripts/executable.sh
executable=$(realpath "$(kendrivel_executable "build/$preset")")

# The menu entry and its icon, per user (the XDG data folder): the entry starts the executable
# just built. Its Exec value is the path quoted as freedesktop.org's Desktop Entry format asks:
# inside double quotes, " ` $ and \ escaped with a backslash that is itself escaped, and %
# doubled.
data_home=${XDG_DATA_HOME:-}
[[ $data_home == /* ]] || data_home=$HOME/.local/share
quoted=$executable
quoted=${quoted//\\/\\\\\\\\}
for reserved in '"' '`' '$'; do quoted=${quoted//"$reserved"/\\\\$reserved}; done
quoted=${quoted//%/%%}
mkdir -p "$data_home/applications" "$data_home/icons"
cp -R "$(dirname "$executable")/icons/hicolor" "$data_home/icons/"
EXEC_LINE="\"$quoted\"" awk 'BEGIN { exec_line = ENVIRON["EXEC_LINE"] }
  { at = index($0, "@EXEC@"); if (at) $0 = substr($0, 1, at - 1) exec_line substr($0, at + 6); print }' \
  resources/com.kendrivel.desktop.in > "$data_home/applications/com.kendrivel.desktop.new"
mv "$data_home/applications/com.kendrivel.desktop.new" "$data_home/applications/com.kendrivel.desktop"

exec "$executable" "$@"
