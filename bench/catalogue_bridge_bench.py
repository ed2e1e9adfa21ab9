#!/usr/bin/env python3
"""The catalogue's reads through the real executable, each beside its peer: the executable is
started headless in test mode on a catalogue of the benchmark tree (filter_listing_bench makes
it) and asked over its end-to-end bridge (HTTP on the loopback, one kept-alive connection).
Every figure is the p95 of 50 runs (KENDRIVEL_BENCH_RUNS) after two warm-up runs, with the
processor time beside it (the executable's user+sys per request, the mean over the runs; the
peer's p95); each line gives the target, the peer and the ratios:
  - name filters (one letter, two letters, a common and a rare word, digits, AND, OR, a phrase,
    and the same with a folder scope or a source on top): the first page of 100 beside
    `plocate -i -b -l 100` (plocate ANDs its patterns; OR has no peer), and the count beside
    `plocate -i -b -c`;
  - get_files of the source, first page and the page at offset 900,000 in every order, beside
    the same statement run bare by Python's sqlite3 on the file (the plain plan; p95 of 10);
  - get_folder_contents of the given folder: the first page of 300 that the views ask first,
    in each order and direction they offer (target 50 ms), beside `ls -f | head -100`, and the whole folder beside
    `find -maxdepth 1 -printf` of the same fields (target 1.0x), both to the reply's last
    byte and with Python's json parse of it on top (the window parses the text in its own
    engine instead).
The sizes of the catalogue's tables and indexes (dbstat) come first.
QUERIES chooses the words: "synthetic" for bench/make_walk_tree.py's tree (the default),
"realistic" for bench/make_real_tree.py's, "numbered" for bench/make_numbered_tree.py's.

Usage: catalogue_bridge_bench.py EXECUTABLE DATA_DIR BIG_FOLDER [QUERIES]"""
import os
import resource
import sqlite3
import subprocess
import sys
import tempfile
import time

from bench_bridge import start_app

# Fewer runs (KENDRIVEL_BENCH_RUNS) for a quick look on a slow catalogue; p95 wants 50.
RUNS = int(os.environ.get("KENDRIVEL_BENCH_RUNS", "50"))
PEER_RUNS = 10  # the bare statements sort all rows for the label order: seconds each


# The searches of each tree: (search text, plocate's patterns or None where it has no peer).
QUERIES = {
    "synthetic": (("kestrel", ["kestrel"]), ("file004", ["file004"]),
                  ("file004 AND dat", ["file004", "dat"]),
                  ("kestrel AND notes", ["kestrel", "notes"]),
                  ("kestrel OR file0042", None), ("file0041 OR file0042", None)),
    "realistic": (("q", ["q"]), ("gz", ["gz"]), ("test", ["test"]), ("kestrel", ["kestrel"]),
                  ("2024", ["2024"]), ("xq", ["xq"]), ("test AND py", ["test", "py"]),
                  ("gz OR xz", None), ("\"Copy of\"", ["Copy of"])),
    # bench/make_numbered_tree.py's: one file's full name, then fragments of 7 to 4 digits.
    "numbered": (("file_0123457", ["file_0123457"]), ("0123457", ["0123457"]),
                 ("123457", ["123457"]), ("23457", ["23457"]), ("3457", ["3457"]),
                 ("kestrel", ["kestrel"])),
}


class Timing:
    """p95 of the wall times, and the processor time of one run (mean, or p95 for a peer)."""

    def __init__(self, wall_ms, cpu_ms):
        self.wall_ms = wall_ms
        self.cpu_ms = cpu_ms


def process_cpu_ms(pid):
    with open(f"/proc/{pid}/stat") as stat:
        fields = stat.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) * 1000 / os.sysconf("SC_CLK_TCK")


def p95(times):
    times = sorted(times)
    return times[min(len(times) - 1, int(0.95 * len(times)))]


def measure(work, pid=None, runs=RUNS):
    """The command's timing; its processor time is that of process `pid` while it ran."""
    for _ in range(2):
        work()
    times = []
    cpu_before = process_cpu_ms(pid) if pid else 0
    for _ in range(runs):
        start = time.perf_counter()
        work()
        times.append((time.perf_counter() - start) * 1000)
    cpu = (process_cpu_ms(pid) - cpu_before) / runs if pid else 0
    return Timing(p95(times), cpu)


def p95_ms(work, runs=RUNS):
    return measure(work, None, runs).wall_ms


def line(what, ours, target, peer_name=None, peer=None, target_ratio=None):
    text = f"{what:<46} p95 {ours.wall_ms:8.2f} ms cpu {ours.cpu_ms:7.2f}"
    if target is not None:
        text += f"  target {target:3.0f} ms {'met' if ours.wall_ms <= target else 'MISSED'}"
    if peer is not None:
        ratio = ours.wall_ms / peer.wall_ms
        cpu_ratio = ours.cpu_ms / peer.cpu_ms if peer.cpu_ms > 0 else float("nan")
        text += (f"  | {peer_name} p95 {peer.wall_ms:7.2f} ms cpu {peer.cpu_ms:6.2f}, ratio "
                 f"{ratio:5.2f} cpu {cpu_ratio:5.2f}")
        if target_ratio is not None:
            text += f" (target {target_ratio:.2f} {'met' if cpu_ratio <= target_ratio else 'MISSED'})"
    print(text, flush=True)


def shell_timing(command):
    """Wall p95 and processor p95 of a shell command, its children included."""
    def run():
        before = resource.getrusage(resource.RUSAGE_CHILDREN)
        start = time.perf_counter()
        subprocess.run(command, shell=True, stdout=subprocess.DEVNULL, check=False)
        wall = (time.perf_counter() - start) * 1000
        after = resource.getrusage(resource.RUSAGE_CHILDREN)
        cpu = (after.ru_utime + after.ru_stime - before.ru_utime - before.ru_stime) * 1000
        return wall, cpu
    for _ in range(2):
        run()
    runs = [run() for _ in range(RUNS)]
    return Timing(p95([wall for wall, _ in runs]), p95([cpu for _, cpu in runs]))


def quoted(text):
    return "'" + text.replace("'", "'\\''") + "'"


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


# The catalogue's own structures beside the given schema: the name search (file_names and its
# trigram index), the version of the file rows and the listing orders (persistence/
# listing_indexes.cpp).
def own_structure(name):
    return (name.startswith(("file_name", "sqlite_autoindex_file_names")) or name == "file_rows_version"
            or name.endswith("_listing"))


def print_structure_sizes(catalogue):
    """The bytes of each table and index of 0.1 MB or more (dbstat), and the totals."""
    db = sqlite3.connect(f"file:{catalogue}?mode=ro", uri=True)
    sizes = db.execute("SELECT name, SUM(pgsize) FROM dbstat GROUP BY name ORDER BY 2 DESC").fetchall()
    db.close()
    own = sum(size for name, size in sizes if own_structure(name))
    given = sum(size for name, size in sizes if not own_structure(name))
    print("-- the catalogue's structures (dbstat)")
    for name, size in (row for row in sizes if row[1] >= 100_000):
        print(f"{name:<46} {size / 1e6:9.1f} MB{'  (own)' if own_structure(name) else ''}")
    print(f"given schema {given / 1e6:.1f} MB, the catalogue's own structures {own / 1e6:.1f} MB",
          flush=True)


def main():
    if len(sys.argv) < 4:
        sys.exit(__doc__)
    executable, data, big_folder = sys.argv[1:4]
    queries = QUERIES[sys.argv[4] if len(sys.argv) > 4 else "synthetic"]
    catalogue = os.path.join(data, "kendrivel.db")
    plocate_db = os.path.join(data, "plocate.db")
    source_id = label_some_files(catalogue)
    print_structure_sizes(catalogue)
    home = tempfile.mkdtemp(prefix="kendrivel-bench-home-")
    app, bridge = start_app(executable, home, data)
    pid = app.pid
    try:
        bare = sqlite3.connect(f"file:{catalogue}?mode=ro", uri=True)
        scope = os.path.dirname(big_folder)

        print("-- name filters (get_filtered_files, first page of 100; get_filtered_file_count)")
        for text, patterns in queries:
            for on_top, filters in (("", {"searchText": text}),
                                    (" in a folder", {"searchText": text, "pathPrefixes": [scope]}),
                                    (" in a source", {"searchText": text, "sourceIds": [source_id]})):
                count = bridge.result_of("get_filtered_file_count", {"filters": filters})
                page = measure(lambda: bridge.result_of(
                    "get_filtered_files", {"filters": filters, "limit": 100, "offset": 0}), pid)
                counted = measure(lambda: bridge.result_of("get_filtered_file_count",
                                                           {"filters": filters}), pid)
                what = f"\"{text}\"{on_top} ({count} files)"
                if patterns and not on_top:
                    words = " ".join(quoted(pattern) for pattern in patterns)
                    peer = shell_timing(f"plocate -d {plocate_db} -i -b -l 100 {words}")
                    line(f"{what} page", page, 20, "plocate -i -b -l 100", peer, 0.30)
                    line(f"{what} count", counted, 50, "plocate -i -b -c",
                         shell_timing(f"plocate -d {plocate_db} -i -b -c {words}"))
                else:
                    line(f"{what} page", page, 20)
                    line(f"{what} count", counted, 50)

        print("-- get_files of the source (100 rows), beside the bare statement in Python's sqlite3 "
              "(p95 of 10)")
        for sort in ("name", "size", "modified_at", "color_label"):
            for offset in (0, 900_000):
                ms = measure(lambda: bridge.result_of("get_files", {
                    "sourceId": source_id, "limit": 100, "offset": offset, "sortBy": sort}), pid)
                peer = Timing(p95_ms(bare_get_files(bare, source_id, sort, offset), PEER_RUNS), 0)
                line(f"get_files {sort} offset {offset}", ms, 20 if offset == 0 else 50,
                     "bare SELECT", peer)

        print("-- the folder (get_folder_contents: the views' first page of 300, then the whole)")
        contents = bridge.result_of("get_folder_contents", {"sourceId": source_id,
                                                         "folderPath": big_folder})
        folder = measure(lambda: bridge.result_of("get_folder_contents", {
            "sourceId": source_id, "folderPath": big_folder}), pid)
        folder_text = measure(lambda: bridge.reply_text("get_folder_contents", {
            "sourceId": source_id, "folderPath": big_folder}), pid)
        find = shell_timing(f"find {quoted(big_folder)} -maxdepth 1 -printf '%f %s %T@ %y\\n'")
        ls_head = shell_timing(f"ls -f {quoted(big_folder)} | head -100")
        for sort in ("name", "size", "modified_at"):
            for direction in ("asc", "desc"):
                first_page = measure(lambda: bridge.result_of("get_folder_contents", {
                    "sourceId": source_id, "folderPath": big_folder, "limit": 300,
                    "sortBy": sort, "sortDir": direction}), pid)
                line(f"get_folder_contents first 300 of {len(contents['files'])} files, {sort} "
                     f"{direction}", first_page, 50, "ls -f | head -100", ls_head, 2.0)
        line("  the same folder whole, parsed by Python", folder, None,
             "find -maxdepth 1 -printf", find, 1.0)
        line("  the same, to the reply's last byte", folder_text, None,
             "find -maxdepth 1 -printf", find, 1.0)
    finally:
        app.terminate()
        app.wait(timeout=30)
        subprocess.run(["rm", "-rf", home], check=False)


if __name__ == "__main__":
    main()
