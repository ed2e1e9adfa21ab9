#!/usr/bin/env python3
"""A local folder copy through the real executable: a seeded tree of 10,000 small files with
realistic names and sizes below a catalogued local source, copied by the "copy_folder_to" command
over the end-to-end bridge into another folder of the same source (which catalogues the copy), beside
`cp -r` and `rclone copy` of the same tree in the same run. Each copier runs RUNS times, turn about,
into a fresh folder; prints each median and the executable's ratio to each peer.

Usage: folder_copy_bridge_bench.py EXECUTABLE [WORK_DIR]   (default /var/tmp/kendrivel-copy-bench)"""
import os
import random
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

from bench_bridge import start_app

FILES = 10_000
RUNS = 3
SEED = 55

STEMS = ["IMG_{:04d}", "DSC{:05d}", "report {}", "invoice-{}", "notes_{}", "Meeting notes {}",
         "scan{:03d}", "budget {}", "README", "index", "draft v{}", "photo {}"]
EXTENSIONS = [(".jpg", 0.25), (".txt", 0.15), (".md", 0.1), (".pdf", 0.1), (".docx", 0.08),
              (".png", 0.1), (".csv", 0.07), (".json", 0.05), (".py", 0.05), (".xlsx", 0.05)]
FOLDERS = ["Photos", "Documents", "Projects", "Invoices", "Music", "Notes", "Work", "2023",
           "2024", "Holiday", "Scans", "src", "drafts", "Archive"]


def make_tree(root, rng):
    """FILES files in about 200 folders up to three deep; sizes log-normal around 6 KB, at most
    256 KB, as a home folder's small files are."""
    folders = [root]
    while len(folders) < 200:
        parent = rng.choice(folders)
        if parent.count(os.sep) - root.count(os.sep) >= 3:
            continue
        folder = os.path.join(parent, f"{rng.choice(FOLDERS)} {len(folders)}")
        os.makedirs(folder, exist_ok=True)
        folders.append(folder)
    names, weights = zip(*EXTENSIONS)
    total = 0
    for i in range(FILES):
        stem = rng.choice(STEMS)
        name = (stem.format(i) if "{" in stem else f"{stem} {i}") + rng.choices(names, weights)[0]
        size = min(256 * 1024, int(rng.lognormvariate(8.7, 1.2)))
        with open(os.path.join(rng.choice(folders), name), "wb") as out:
            out.write(rng.randbytes(size))
        total += size
    return total


def timed(run):
    start = time.perf_counter()
    run()
    return time.perf_counter() - start


def wait_for_files(bridge, source_id, count, timeout=600):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        for source in bridge.result_of("list_sources", {}):
            if source["id"] == source_id and source.get("fileCount", 0) >= count:
                return
        time.sleep(0.5)
    sys.exit(f"the source did not reach {count} files")


def main():
    if len(sys.argv) < 2:
        sys.exit(__doc__)
    executable = os.path.abspath(sys.argv[1])
    work = sys.argv[2] if len(sys.argv) > 2 else "/var/tmp/kendrivel-copy-bench"
    shutil.rmtree(work, ignore_errors=True)
    root = os.path.join(work, "Home")
    tree = os.path.join(root, "tree")
    copies = os.path.join(root, "copies")
    os.makedirs(tree)
    os.makedirs(copies)
    size = make_tree(tree, random.Random(SEED))
    print(f"tree: {FILES} files, {size / 1e6:.1f} MB, seed {SEED}")

    home = tempfile.mkdtemp(prefix="kendrivel-copy-bench-home-")
    app, bridge = start_app(executable, home)
    try:
        added = bridge.result_of("add_local_source", {"path": root})
        source_id = added["source"]["id"]
        wait_for_files(bridge, source_id, FILES)

        def kendrivel(n):
            destination = os.path.join(copies, f"kendrivel-{n}")
            os.makedirs(destination)
            reply = bridge.result_of("copy_folder_to", {
                "folderPath": tree, "sourceId": source_id,
                "destination": {"type": "local", "path": destination},
                "isCloud": False, "cloudFolderId": None, "conflictResolutions": None})
            if reply.get("type") != "success":
                sys.exit(f"copy_folder_to: {reply}")

        def cp(n):
            subprocess.run(["cp", "-r", tree, os.path.join(copies, f"cp-{n}")], check=True)

        def rclone(n):
            subprocess.run(["rclone", "copy", tree, os.path.join(copies, f"rclone-{n}", "tree")],
                           check=True,
                           env=dict(os.environ, RCLONE_CONFIG="/dev/null"),
                           stderr=subprocess.DEVNULL)

        copiers = {"kendrivel": kendrivel, "cp -r": cp, "rclone copy": rclone}
        times = {name: [] for name in copiers}
        for n in range(RUNS):
            for name, copier in copiers.items():
                times[name].append(timed(lambda: copier(n)))
        medians = {name: statistics.median(values) for name, values in times.items()}
        for name, seconds in medians.items():
            print(f"{name:12} median {seconds:6.2f} s  runs " +
                  " ".join(f"{t:.2f}" for t in times[name]))
        print(f"ratio kendrivel / cp -r        {medians['kendrivel'] / medians['cp -r']:.2f}")
        print(f"ratio kendrivel / rclone copy  {medians['kendrivel'] / medians['rclone copy']:.2f}")
    finally:
        app.terminate()
        app.wait(30)
        shutil.rmtree(home, ignore_errors=True)
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
