#!/usr/bin/env bash
# Screenshots of the main surfaces in the real window under a private Xvfb display, written to
# build/default/screenshots/ (test artefacts, not committed):
#   bash scripts/ui_screenshots.sh [build dir]
# The controls are found by their texts on the screen (scripts/screen_text.py), as a user finds
# them, so that the script follows the layout wherever it moves.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/executable.sh
build=${1:-build/default}
app=$(kendrivel_executable "$build")
out=$build/screenshots
mkdir -p "$out"
work=$(mktemp -d)
app_pid= x_pid= service_pid=
trap 'kill $app_pid $x_pid $service_pid 2>/dev/null || true; rm -rf "$work"' EXIT
exec 3> "$work/display"
Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp >/dev/null 2>&1 & x_pid=$!
for _ in $(seq 50); do [ -s "$work/display" ] && break; sleep 0.1; done
export DISPLAY=:$(cat "$work/display")

# The sample folder: real pictures and a real PDF, so that the thumbnails and previews show.
mkdir -p "$work"/{data,state,cache,config,runtime} "$work/Home/Photos/Trips"
chmod 700 "$work/runtime"
for f in alpha.txt notes.md; do echo "some text in $f" > "$work/Home/$f"; done
convert -size 640x400 gradient:skyblue-khaki "$work/Home/Photos/beach.jpg"
convert -size 640x400 gradient:orange-firebrick "$work/Home/Photos/Trips/rome.jpg"
/usr/bin/python3 -c 'import sys; from reportlab.pdfgen import canvas
c = canvas.Canvas(sys.argv[1]); c.drawString(72, 720, "Beta: a one-page report"); c.save()' "$work/Home/beta.pdf"

start_app() {
  env "$@" XDG_DATA_HOME=$work/data XDG_STATE_HOME=$work/state XDG_CACHE_HOME=$work/cache \
    XDG_CONFIG_HOME=$work/config XDG_RUNTIME_DIR=$work/runtime KENDRIVEL_E2E=1 \
    KENDRIVEL_E2E_BRIDGE=127.0.0.1:0 "$app" > "$work/out.log" 2>&1 & app_pid=$!
  for _ in $(seq 300); do grep -q 'E2E bridge' "$work/out.log" && break; sleep 0.1; done
  read -r url token < <(sed -nE 's/E2E bridge (http[^ ]*) token=(.*)/\1 \2/p' "$work/out.log")
  win=$(xdotool search --sync --onlyvisible --name '^Kendrivel$' | head -1)
  xdotool windowfocus --sync "$win"
}
call() { curl -s -X POST -H "X-Kendrivel-Token: $token" -d "$2" "${url}invoke/$1"; }
shot() { import -window root "$out/$1.png"; }
# Where the text is on the window, waiting up to 20 s for it to show.
find_text() {
  for _ in $(seq 20); do
    import -window "$win" "$work/screen.png"
    /usr/bin/python3 scripts/screen_text.py "$work/screen.png" "$1" && return
    sleep 1
  done
  cp "$work/screen.png" "$out/not-found.png"
  echo "ui_screenshots: no \"$1\" on the screen (see $out/not-found.png)" >&2
  exit 1
}
wait_text() { find_text "$1" > /dev/null; }
# Clicks the text with a mouse button (1 unless given).
click_text() {
  local at
  at=$(find_text "$1")
  # shellcheck disable=SC2086
  xdotool mousemove --window "$win" $at; sleep 0.3; xdotool click "${2:-1}"; sleep 0.7
}
palette() { xdotool key ctrl+k; sleep 1; xdotool type "$1"; xdotool key Return; sleep 2; }

start_app
call add_local_source "{\"path\":\"$work/Home\",\"name\":\"Home\"}" > /dev/null
click_text Home
click_text alpha.txt
shot main-window
# The application menu of the window's bar, each of its menus in turn (F10 opens the first).
xdotool key F10; sleep 0.7
for menu in kendrivel file edit view help; do
  shot "app-menu-$menu"
  xdotool key Right; sleep 0.7
done
xdotool key Escape; sleep 0.5
shot main-window-after-menu
click_text Home 3
shot source-context-menu
xdotool key Escape
click_text "Add Source"
shot add-source-menu
click_text "Add Folder"
sleep 2
shot native-folder-chooser
xdotool windowfocus --sync "$(xdotool search --sync --onlyvisible --name 'Select' | head -1)"
xdotool key Escape; sleep 0.5
xdotool windowfocus --sync "$win"

# The preview pane on a second source of real documents, with a PDF and with code selected.
/usr/bin/python3 ui/tests/make_preview_files.py "$work/Previews" && rm "$work/Previews/huge.txt"
call add_local_source "{\"path\":\"$work/Previews\",\"name\":\"Previews\"}" > /dev/null
palette Previews
palette "Toggle Preview Pane"
click_text report.pdf; sleep 6
shot preview-pdf
click_text parse.py; sleep 2
shot preview-code
palette "Toggle Preview Pane"
xdotool key Escape; sleep 0.5

# The grid and column views of Home, with their menus (sources are chosen in the palette).
palette Home
palette "Switch to Grid View"; sleep 3
shot grid-view
xdotool mousemove --window "$win" 700 540 click 3; sleep 0.5
shot grid-area-menu
xdotool key Escape
click_text beta.pdf 3
shot grid-menu
xdotool key Escape
palette "Switch to Column View"
click_text alpha.txt 3
shot column-menu
xdotool key Escape; sleep 0.3
click_text alpha.txt; sleep 2
shot column-preview
palette "Switch to List View"

# The filter bar with a type and a tag chosen in the window. The tag is made through the core,
# then the window starts again so that the page loads it.
ids=$(call get_files "{\"sourceId\":1,\"limit\":50,\"offset\":0,\"sortBy\":\"name\",\"sortDir\":\"asc\"}" |
  /usr/bin/python3 -c 'import json,sys; print(json.dumps({f["name"]: f["id"] for f in json.load(sys.stdin)["result"]}))')
id_of() { /usr/bin/python3 -c "import json,sys; print(json.loads(sys.argv[1])[sys.argv[2]])" "$ids" "$1"; }
call create_tag '{"name":"Work"}' > /dev/null
call apply_tags "{\"fileIds\":[$(id_of beta.pdf),$(id_of alpha.txt)],\"tagIds\":[1]}" > /dev/null
kill "$app_pid"; wait "$app_pid" 2>/dev/null || true
start_app
palette Home
click_text "Filter by type"
xdotool type pdf; xdotool key Return; sleep 0.5
click_text Tags
click_text Work
xdotool key Escape; xdotool mousemove --window "$win" 600 500; sleep 0.5
shot filter-bar
# The menu of the listed file at the pointer, then its delete confirmation.
click_text beta.pdf 3
shot context-menu
xdotool key Escape; sleep 0.3
click_text beta.pdf
xdotool key Delete; sleep 1
shot delete-dialog
xdotool key Escape; sleep 0.3

# The update dialog and the end-of-life bar: a loopback update service (files served by Python)
# offers a new major version when the window starts.
mkdir -p "$work/updates/api/v1/update/linux/x86_64"
echo '{"version":"2.0.0","notes":"A new look.\nFaster search.","pub_date":"2026-03-01T10:00:00Z","url":"http://127.0.0.1:1/none","signature":"none"}' \
  > "$work/updates/api/v1/update/linux/x86_64/1.8.2"
exec 4> "$work/service.log"
/usr/bin/python3 -m http.server 0 --bind 127.0.0.1 --directory "$work/updates" >&4 2>&1 & service_pid=$!
for _ in $(seq 50); do grep -q 'port' "$work/service.log" && break; sleep 0.1; done
service_port=$(sed -nE 's/.*port ([0-9]+).*/\1/p' "$work/service.log" | head -1)
kill "$app_pid"; wait "$app_pid" 2>/dev/null || true
start_app KENDRIVEL_E2E_UPDATE_ENDPOINT="http://127.0.0.1:$service_port"
wait_text "Update Available"
shot update-dialog
echo "screenshots in $out"
