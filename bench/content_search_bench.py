#!/usr/bin/python3
"""Content search through the real executable: the first content index of a document tree
(started headless in test mode, the tree added as a source over the end-to-end bridge, timed
until search_health answers Ready) against recollindex run by hand on the same tree with the
configuration Kendrivel writes, then content_search of one word (p50 and p95 over words of
every frequency). Prints both ratios against their targets.

Usage: content_search_bench.py EXECUTABLE TREE"""
import os
import shutil
import subprocess
import sys
import tempfile
import time

from bench_bridge import start_app


def quoted(text):
    return '"' + text.replace("\\", "\\\\").replace('"', '\\"') + '"'


def recollindex_alone(tree, scratch):
    """Seconds of one recollindex run over the tree, on a configuration like Kendrivel's."""
    conf = os.path.join(scratch, "recoll")
    os.makedirs(conf)
    with open(os.path.join(conf, "recoll.conf"), "w") as out:
        out.write(f"topdirs = {quoted(tree)}\n"
                  f"dbdir = {os.path.join(conf, 'xapiandb')}\n"
                  f"skippedPaths = {quoted(conf)}\n"
                  "noaspell = 1\n"
                  "loglevel = 1\n")
    start = time.perf_counter()
    subprocess.run(["recollindex", "-c", conf], check=True, stdout=subprocess.DEVNULL,
                   stderr=subprocess.DEVNULL)
    return time.perf_counter() - start


def percentile(times, share):
    ordered = sorted(times)
    return ordered[min(len(ordered) - 1, int(share * len(ordered)))]


def main():
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    executable, tree = sys.argv[1], os.path.realpath(sys.argv[2])
    documents = os.path.join(tree, "docs")
    with open(os.path.join(tree, "words.txt")) as words_file:
        words = words_file.read().split()
    count = sum(len(files) for _, _, files in os.walk(documents))
    scratch = tempfile.mkdtemp(prefix="kendrivel-content-bench-")
    app = None
    try:
        alone = recollindex_alone(documents, scratch)
        home = os.path.join(scratch, "home")
        app, bridge = start_app(executable, home)
        start = time.perf_counter()
        added = bridge.result_of("add_local_source", {"path": documents})
        if added["type"] != "success":
            sys.exit(f"add_local_source: {added}")
        while bridge.result_of("search_health", {}) != {"status": "Ready"}:
            time.sleep(0.05)
        through_app = time.perf_counter() - start

        # Words of every frequency: the most common ones fill the page, the rare ones do not.
        queries = [words[rank] for rank in (0, 1, 2, 5, 10, 20, 50, 100, 200, 400, 800, 1600,
                                            2400, 3200, 3999)]
        for word in queries[:3]:
            bridge.result_of("content_search", {"query": word, "scopePaths": [documents]})
        times = []
        hits = {}
        for _ in range(8):
            for word in queries:
                start = time.perf_counter()
                found = bridge.result_of("content_search",
                                         {"query": word, "scopePaths": [documents]})
                times.append((time.perf_counter() - start) * 1000)
                hits[word] = len(found["results"])
        if hits[queries[0]] == 0:
            sys.exit(f"the most common word '{queries[0]}' found nothing")
        p50, p95 = percentile(times, 0.5), percentile(times, 0.95)
        ratio = through_app / alone
        print(f"{count} documents under {documents}")
        print(f"hits per word (at most 50 a page): "
              + ", ".join(f"{word} {n}" for word, n in hits.items()))
        print(f"recollindex alone:                    {alone:8.2f} s")
        print(f"first content index through Kendrivel: {through_app:8.2f} s")
        print(f"first content index / recollindex alone: {ratio:.2f} (target at most 2.00)")
        print(f"content_search of one word, {len(times)} searches: p50 {p50:.1f} ms, "
              f"p95 {p95:.1f} ms; p95 / 200 ms: {p95 / 200:.2f} (target at most 1.00)")
    finally:
        if app is not None:
            app.terminate()
            app.wait(timeout=60)
        shutil.rmtree(scratch, ignore_errors=True)


if __name__ == "__main__":
    main()
