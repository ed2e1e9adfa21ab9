#!/usr/bin/env python3
"""The catalogue's reads through the real executable, each beside its peer: the executable is
started headless in test mode on a catalogue of the benchmark tree (filter_listing_bench makes
it) and asked over its end-to-end bridge (HTTP on the loopback, one kept-alive connection).
Every figure is the p95 of 50 runs after two warm-up runs; each line gives the target, the peer
and the ratio:
  - name filters of one word (a rare one, a common one) and of several words (AND, OR): the
    first page of 100 beside `plocate -l 100` (plocate ANDs its patterns; OR has no peer), and
    the count;
  - get_files of the source, first page and the page at offset 900,000 in every order, beside
    the same statement run bare by Python's sqlite3 on the file (the plain plan; p95 of 10);
  - get_folder_contents of the folder of 100,000 files beside `ls -f | head -100`.

Usage: catalogue_bridge_bench.py EXECUTABLE DATA_DIR BIG_FOLDER"""
import os
import sqlite3
import subprocess
import sys
import tempfile
import time

from bench_bridge import start_app

RUNS = 50
PEER_RUNS = 10  # the bare statements sort all rows for the label order: seconds each


def p95_ms(work, runs=RUNS):
    for _ in range(2):
        work()
    times = []
    for _ in range(runs):
        start = time.perf_counter()
        work()
        times.append((time.perf_counter() - start) * 1000)
    times.sort()
    return times[min(len(times) - 1, int(0.95 * len(times)))]


def line(what, ms, target, peer_name=None, peer_ms=None, target_ratio=None):
    text = f"{what:<52} p95 {ms:8.2f} ms"
    if target is not None:
        text += f"  target {target:5.0f} ms {'met' if ms <= target else 'MISSED'}"
    if peer_ms is not None:
        ratio = ms / peer_ms
        text += f"  | {peer_name} p95 {peer_ms:8.2f} ms, ratio {ratio:6.2f}"
        if target_ratio is not None:
            text += f" (target {target_ratio:.2f} {'met' if ratio <= target_ratio else 'MISSED'})"
    print(text, flush=True)


def shell_p95(command):
    return p95_ms(lambda: subprocess.run(command, shell=True, stdout=subprocess.DEVNULL,
                                         check=False))


def label_some_files(catalogue):
    """A few colour labels, as a catalogue in use has them (one file in a thousand)."""
    db = sqlite3.connect(catalogue)
    with db:
        db.execute("INSERT OR IGNORE INTO file_color_labels (file_id, color_label_id, created_at) "
                   "SELECT id, (SELECT min(id) FROM color_labels) + id % 5, 0 FROM files "
                   "WHERE id % 1000 = 0")
    source_id = db.execute("SELECT min(id) FROM sources").fetchone()[0]
    db.close()
    return source_id


def bare_get_files(db, source_id, sort, offset):
    order = {"name": "name COLLATE NOCASE ASC",
             "size": "size ASC",
             "modified_at": "modified_at ASC",
             "color_label": "(SELECT cl.sort_order FROM file_color_labels fcl JOIN color_labels cl "
                            "ON cl.id = fcl.color_label_id WHERE fcl.file_id = files.id) ASC NULLS LAST, "
                            "name COLLATE NOCASE ASC"}[sort]
    sql = ("SELECT id, source_id, name, extension, path, size, modified_at, archive_id, "
           "archive_path, remote_id, mime_type, is_bundle FROM files WHERE source_id = ?1 AND "
           f"archive_id IS NULL AND (is_hidden = 0 OR ?2 = 1) ORDER BY {order} LIMIT 100 "
           "OFFSET ?3")
    return lambda: db.execute(sql, (source_id, 0, offset)).fetchall()


def main():
    if len(sys.argv) < 4:
        sys.exit(__doc__)
    executable, data, big_folder = sys.argv[1:4]
    catalogue = os.path.join(data, "kendrivel.db")
    plocate_db = os.path.join(data, "plocate.db")
    source_id = label_some_files(catalogue)
    home = tempfile.mkdtemp(prefix="kendrivel-bench-home-")
    app, bridge = start_app(executable, home, data)
    try:
        bare = sqlite3.connect(f"file:{catalogue}?mode=ro", uri=True)

        print("-- name filters (get_filtered_files, first page of 100; get_filtered_file_count)")
        for text, patterns in (("kestrel", ["kestrel"]), ("file004", ["file004"]),
                               ("file004 AND dat", ["file004", "dat"]),
                               ("kestrel AND notes", ["kestrel", "notes"]),
                               ("kestrel OR file0042", None),
                               ("file0041 OR file0042", None)):
            filters = {"searchText": text}
            count = bridge.result_of("get_filtered_file_count", {"filters": filters})
            page = p95_ms(lambda: bridge.result_of(
                "get_filtered_files", {"filters": filters, "limit": 100, "offset": 0}))
            counted = p95_ms(lambda: bridge.result_of("get_filtered_file_count",
                                                      {"filters": filters}))
            if patterns:
                peer = shell_p95(f"plocate -d {plocate_db} -l 100 " + " ".join(patterns))
                line(f"\"{text}\" ({count} files) first page", page, 20, "plocate -l 100", peer,
                     0.30)
            else:
                line(f"\"{text}\" ({count} files) first page (no peer for OR)", page, 20)
            line(f"\"{text}\" count", counted, 50)

        print("-- get_files of the source (100 rows), beside the bare statement in Python's sqlite3 "
              "(p95 of 10)")
        for sort in ("name", "size", "modified_at", "color_label"):
            for offset in (0, 900_000):
                ms = p95_ms(lambda: bridge.result_of("get_files", {
                    "sourceId": source_id, "limit": 100, "offset": offset, "sortBy": sort}))
                peer = p95_ms(bare_get_files(bare, source_id, sort, offset), PEER_RUNS)
                line(f"get_files {sort} offset {offset}", ms, 20 if offset == 0 else 50,
                     "bare SELECT", peer)

        print("-- the folder of 100,000 files (get_folder_contents answers the whole folder)")
        contents = bridge.result_of("get_folder_contents", {"sourceId": source_id,
                                                         "folderPath": big_folder})
        folder = p95_ms(lambda: bridge.result_of("get_folder_contents", {
            "sourceId": source_id, "folderPath": big_folder}))
        quoted = "'" + big_folder.replace("'", "'\\''") + "'"
        line(f"get_folder_contents ({len(contents['files'])} files)", folder, None,
             "ls -f | head -100", shell_p95(f"ls -f {quoted} | head -100"), 2.0)
        line("  the same folder whole", folder, None, "ls -f | wc -l",
             shell_p95(f"ls -f {quoted} | wc -l"))
    finally:
        app.terminate()
        app.wait(timeout=30)
        subprocess.run(["rm", "-rf", home], check=False)


if __name__ == "__main__":
    main()
