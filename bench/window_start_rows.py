#!/usr/bin/env python3
"""Reads the frames that window_start_probe wrote for the starts of bench/window_start_bench.sh
and prints, for the empty and the 1M-file catalogue, the median of the runs:
- first paint: the first screen that is not the empty one (the window with its menu bar);
- page painted: the first screen on which the page below the menu bar shows more than one
  colour (its "Loading..." at the least);
- rested: the last change before the screen stayed the same (or the run's time ran out);
- list shown: with 1M files, the first rows: the first screen on which the file list shows the
  rows it shows when the run ends. The list is the rectangle LIST below; the pixels that count
  are those in which the end of the 1M run's list differs from the end of the empty run's list
  of the same number (the rows themselves), and the rows are on screen once 90% of them are as
  at the end.
  With the empty catalogue: the first screen whose list (its "Select a source") is as at the end.
- from the log: the milliseconds from the start to "setup: done" and to "run: window ... opened".

Usage: window_start_rows.py pair RUNS_DIR NUMBER   (the figures of the starts NUMBER, frames
                                                   dropped)
       window_start_rows.py summary RUNS_DIR RUNS  (the medians of starts 1 to RUNS)"""
import datetime
import json
import os
import re
import shutil
import statistics
import sys

# x, y, width, height of the file list in the 800x600 window at the top left of the screen (no
# window manager): below the toolbar, right of the sidebar.
LIST = (240, 130, 540, 400)
SHARE = 0.9
# The page in the window, below the menu bar.
PAGE = (0, 30, 800, 570)


def read_ppm(path):
    with open(path, "rb") as f:
        data = f.read()
    magic, width, height, depth, pixels = data.split(maxsplit=4)
    assert magic == b"P6" and depth == b"255"
    return int(width), pixels


def lines_of(path, rect):
    width, pixels = read_ppm(path)
    x, y, w, h = rect
    return [pixels[((y + row) * width + x) * 3:((y + row) * width + x + w) * 3] for row in range(h)]


def frames(run):
    listed = []
    for line in open(os.path.join(run, "probe.txt")):
        word, ms, *_ = line.split()
        if word == "change":
            listed.append((int(ms), os.path.join(run, "frames", f"frame-{ms}.ppm")))
    return listed


def differing(a, b):
    """Pixel positions (line, byte offset) where two lists of lines differ."""
    out = []
    for row, (la, lb) in enumerate(zip(a, b)):
        if la == lb:
            continue
        for offset in range(0, len(la), 3):
            if la[offset:offset + 3] != lb[offset:offset + 3]:
                out.append((row, offset))
    return out


def first_rows_ms(run, empty_run):
    listed = frames(run)
    end = lines_of(listed[-1][1], LIST)
    rows = differing(end, lines_of(frames(empty_run)[-1][1], LIST))
    if not rows:
        return None
    for ms, path in listed:
        lines = lines_of(path, LIST)
        same = sum(1 for row, offset in rows
                   if lines[row][offset:offset + 3] == end[row][offset:offset + 3])
        if same >= SHARE * len(rows):
            return ms
    return None


def page_painted_ms(run):
    for ms, path in frames(run):
        lines = lines_of(path, PAGE)
        flat = lines[0][:3] * PAGE[2]
        if any(line != flat for line in lines):
            return ms
    return None


def list_rested_ms(run):
    """The first screen whose file list is as at the end of the run."""
    listed = frames(run)
    end = lines_of(listed[-1][1], LIST)
    return next(ms for ms, path in listed if lines_of(path, LIST) == end)


def log_figures(run):
    """Milliseconds from the start to the log's lines of the end of set-up and the window."""
    started = next(int(line.split()[1]) for line in open(os.path.join(run, "probe.txt"))
                   if line.startswith("started")) / 1e6
    log = os.path.join(run, "home", "state", "com.kendrivel", "kendrivel.log")
    marks = {"log: setup done": "setup: done", "log: window opened": "run: window"}
    found = {}
    for line in open(log, errors="replace"):
        stamp = re.match(r"\[(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3})\]", line)
        if not stamp:
            continue
        at = datetime.datetime.strptime(stamp.group(1), "%Y-%m-%d %H:%M:%S.%f").timestamp()
        for key, text in marks.items():
            if key not in found and text in line:
                found[key] = (at - started) * 1000
    return {key: found.get(key) for key in marks}


def probe_figures(run):
    listed = frames(run)
    return {"first paint": listed[0][0] if listed else None, "page painted": page_painted_ms(run),
            "rested": listed[-1][0] if listed else None}


def median(values):
    values = [v for v in values if v is not None]
    return statistics.median(values) if values else None


def show(value):
    return "-" if value is None else f"{value:.0f} ms"


def measure_pair(root, number):
    """Writes the figures of the pair of starts `number` beside their frames, then drops the
    frames (a start of the 1M catalogue leaves some hundred screens of 3 MB)."""
    for kind in ("empty", "large"):
        run = os.path.join(root, f"{kind}-{number}")
        figures = probe_figures(run)
        figures.update(log_figures(run))
        if kind == "large":
            figures["list shown"] = first_rows_ms(run, os.path.join(root, f"empty-{number}"))
        else:
            figures["list shown"] = list_rested_ms(run)
        with open(os.path.join(run, "figures.json"), "w") as out:
            json.dump(figures, out)
    for kind in ("empty", "large"):
        shutil.rmtree(os.path.join(root, f"{kind}-{number}", "frames"), ignore_errors=True)


def summarise(root, runs):
    table = {}
    for kind in ("empty", "large"):
        per_run = []
        for number in range(1, runs + 1):
            with open(os.path.join(root, f"{kind}-{number}", "figures.json")) as saved:
                figures = json.load(saved)
            per_run.append(figures)
            shown = ", ".join(f"{key} {show(value)}" for key, value in figures.items())
            print(f"{kind} run {number}: {shown}")
        table[kind] = {key: median(r.get(key) for r in per_run) for key in per_run[0]}
    print(f"\nmedian of {runs} fresh starts, from the process's start "
          "(empty catalogue beside 1M files):")
    for key in ("log: setup done", "log: window opened", "first paint", "page painted",
                "list shown", "rested"):
        empty, large = table["empty"][key], table["large"][key]
        ratio = f"{large / empty:.2f}x" if empty and large else "-"
        print(f"  {key:34} empty {show(empty):>9}   1M {show(large):>9}   ratio {ratio}")
    for key in ("first paint", "page painted"):
        value = table["large"][key]
        print(f"target: {key} with 1M files <= 1000 ms: {show(value)} "
              f"({'met' if value is not None and value <= 1000 else 'not met'})")


def main():
    if len(sys.argv) != 4 or sys.argv[1] not in ("pair", "summary"):
        sys.exit(__doc__)
    if sys.argv[1] == "pair":
        measure_pair(sys.argv[2], int(sys.argv[3]))
    else:
        summarise(sys.argv[2], int(sys.argv[3]))


if __name__ == "__main__":
    main()
