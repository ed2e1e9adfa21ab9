#!/usr/bin/env bash
# Screenshots of the main surfaces in the real window under a private Xvfb display, written to
# build/default/screenshots/ (test artefacts, not committed):
#   bash scripts/ui_screenshots.sh [build dir]
set -euo pipefail
source "$(dirname "$0")/executable.sh"
build=${1:-build/default}
app=$(kendrivel_executable "$build")
out=$build/screenshots
mkdir -p "$out"
work=$(mktemp -d)
trap 'kill "$app_pid" "$x_pid" 2>/dev/null || true; rm -rf "$work"' EXIT
display=:$((90 + RANDOM % 100))
Xvfb "$display" -screen 0 1280x800x24 >/dev/null 2>&1 & x_pid=$!
sleep 1
mkdir -p "$work"/{data,state,cache,config,runtime} "$work/Home/Photos/Trips"
chmod 700 "$work/runtime"
for f in alpha.txt beta.pdf notes.md Photos/beach.jpg Photos/Trips/rome.jpg; do echo x > "$work/Home/$f"; done
start_app() {
  DISPLAY=$display XDG_DATA_HOME=$work/data XDG_STATE_HOME=$work/state XDG_CACHE_HOME=$work/cache \
    XDG_CONFIG_HOME=$work/config XDG_RUNTIME_DIR=$work/runtime KENDRIVEL_E2E=1 \
    KENDRIVEL_E2E_BRIDGE=127.0.0.1:0 "$app" > "$work/out.log" 2>&1 & app_pid=$!
  for _ in $(seq 100); do grep -q 'E2E bridge' "$work/out.log" && break; sleep 0.1; done
  read -r url token < <(sed -nE 's/E2E bridge (http[^ ]*) token=(.*)/\1 \2/p' "$work/out.log")
}
call() { curl -s -X POST -H "X-Kendrivel-Token: $token" -d "$2" "${url}invoke/$1"; }
start_app
curl -s -X POST -H "X-Kendrivel-Token: $token" -d "{\"path\":\"$work/Home\",\"name\":\"Home\"}" \
  "${url}invoke/add_local_source" > /dev/null
sleep 3
shot() { DISPLAY=$display import -window root "$out/$1.png"; }
DISPLAY=$display xdotool mousemove 400 300 click 1; sleep 1
shot main-window
DISPLAY=$display xdotool mousemove 100 75 click 3; sleep 0.5
shot source-context-menu
DISPLAY=$display xdotool key Escape; sleep 0.3
# The window is 800 by 600 at the top-left corner (no window manager): the add button sits at
# the sidebar's foot, the menu's first entry above it.
DISPLAY=$display xdotool mousemove 128 577 click 1; sleep 0.5
shot add-source-menu
DISPLAY=$display xdotool mousemove 100 482 click 1; sleep 2
shot native-folder-chooser
DISPLAY=$display xdotool key Escape; sleep 0.5
# The preview pane: a second source of real documents, shown from the toolbar's toggle, with a
# PDF and with code selected (rows sit 57 px apart from 126; PDF.js takes a few seconds here).
/usr/bin/python3 ui/tests/make_preview_files.py "$work/Previews" && rm "$work/Previews/huge.txt"
call add_local_source "{\"path\":\"$work/Previews\",\"name\":\"Previews\"}" > /dev/null
sleep 3
DISPLAY=$display xdotool mousemove 100 140 click 1; sleep 1
DISPLAY=$display xdotool mousemove 545 17 click 1; sleep 1
DISPLAY=$display xdotool mousemove 330 410 click 1; sleep 8
shot preview-pdf
DISPLAY=$display xdotool mousemove 330 353 click 1; sleep 3
shot preview-code
# The pane is hidden again through the palette, and the Home source shown again.
DISPLAY=$display xdotool key ctrl+k; sleep 0.5; DISPLAY=$display xdotool type "Toggle Preview Pane"
DISPLAY=$display xdotool key Return; sleep 1
DISPLAY=$display xdotool mousemove 100 85 click 1; sleep 1
# The grid and column views, switched to through the command palette.
view() {
  DISPLAY=$display xdotool mousemove 500 300 click 1; sleep 1
  DISPLAY=$display xdotool key ctrl+k; sleep 1.5
  DISPLAY=$display xdotool type "$1"; DISPLAY=$display xdotool key Return; sleep 8
}
view "Switch to Grid View"
shot grid-view
# The empty area's own menu beside the cards.
DISPLAY=$display xdotool mousemove 450 500 click 3; sleep 0.5
shot grid-area-menu
DISPLAY=$display xdotool key Escape; sleep 0.3
# A card's item menu (the second card, beta.pdf), then a column row's (alpha.txt), whose file
# then shows in the preview column.
DISPLAY=$display xdotool mousemove 320 338 click 3; sleep 0.5
shot grid-menu
DISPLAY=$display xdotool key Escape; sleep 0.3
view "Switch to Column View"
shot column-view
DISPLAY=$display xdotool mousemove 314 138 click 3; sleep 0.5
shot column-menu
DISPLAY=$display xdotool key Escape; sleep 2
shot column-preview
# The filter bar with a type, a tag and a label filter chosen in the window. The tag is made
# through the core, then the window starts again so that the page loads it.
ids=$(call get_files '{"sourceId":1,"limit":50,"offset":0,"sortBy":"name","sortDir":"asc"}' |
  python3 -c 'import json,sys; print(json.dumps({f["name"]: f["id"] for f in json.load(sys.stdin)["result"]}))')
id_of() { python3 -c "import json,sys; print(json.loads(sys.argv[1])[sys.argv[2]])" "$ids" "$1"; }
call create_tag '{"name":"Work"}' > /dev/null
call apply_tags "{\"fileIds\":[$(id_of beta.pdf),$(id_of alpha.txt)],\"tagIds\":[1]}" > /dev/null
call set_file_color_label "{\"fileIds\":[$(id_of beta.pdf)],\"labelId\":1}" > /dev/null
kill "$app_pid"; wait "$app_pid" 2>/dev/null || true
start_app
sleep 10
# The bar's entries sit under the tab strip of the 800 by 600 window: the type entry, then Tags
# and Label once the type chip is there; the first tag and the first label chip in their panels.
DISPLAY=$display xdotool mousemove 397 51 click 1; sleep 0.5
DISPLAY=$display xdotool type pdf; DISPLAY=$display xdotool key Return; sleep 0.5
DISPLAY=$display xdotool mousemove 555 52 click 1; sleep 0.5
DISPLAY=$display xdotool mousemove 575 123 click 1; sleep 0.3
DISPLAY=$display xdotool key Escape; sleep 0.3
DISPLAY=$display xdotool mousemove 630 52 click 1; sleep 0.5
DISPLAY=$display xdotool mousemove 575 140 click 1; sleep 0.3
DISPLAY=$display xdotool key Escape; DISPLAY=$display xdotool mousemove 500 400; sleep 0.5
shot filter-bar
# The menu of the listed file at the pointer, then its delete confirmation.
DISPLAY=$display xdotool mousemove 380 185 click 3; sleep 1
shot context-menu
DISPLAY=$display xdotool key Escape; sleep 0.3
DISPLAY=$display xdotool mousemove 380 185 click 1; sleep 0.5
DISPLAY=$display xdotool key Delete; sleep 1
shot delete-dialog
DISPLAY=$display xdotool key Escape; sleep 0.3
echo "screenshots in $out"
