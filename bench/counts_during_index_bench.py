#!/usr/bin/env python3
"""The name filter's count and first page while a first index runs, through the real executable:
started headless in test mode on an empty catalogue of its own, the tree added as a local source
over the end-to-end bridge, and every word of the tree asked again and again until the index
ends, then while the name search's structures are built in bulk after it (until the log says
the names are loaded), then 20 times more. Each line gives the p50, p95 and largest wall times
of the asks in each phase; the target is a count within 50 ms and a page within 20 ms. The asks
take turns with the index, so the run's length is printed (the index alone: index_e2e_bench).

Usage: counts_during_index_bench.py EXECUTABLE TREE [synthetic|realistic]"""
import os
import subprocess
import sys
import tempfile
import time

from bench_bridge import start_app

WORDS = {"synthetic": ("file004", "kestrel", "file0041 OR file0042"),
         "realistic": ("q", "gz", "test", "kestrel", "2024", "gz OR xz")}
ASKS_AFTER = 20
PHASES = ("during the run", "during the build", "after")


def quantile(times, q):
    times = sorted(times)
    return times[min(len(times) - 1, int(q * len(times)))]


def timed(work):
    start = time.perf_counter()
    work()
    return (time.perf_counter() - start) * 1000


def main():
    if len(sys.argv) < 3:
        sys.exit(__doc__)
    executable, tree = sys.argv[1:3]
    words = WORDS[sys.argv[3] if len(sys.argv) > 3 else "realistic"]
    home = tempfile.mkdtemp(prefix="kendrivel-bench-home-")
    app, bridge = start_app(executable, home)
    try:
        asks = {(word, what): {phase: [] for phase in PHASES} for word in words
                for what in ("count", "page")}
        log = os.path.join(home, "state", "com.kendrivel", "kendrivel.log")

        def names_loaded():
            with open(log, errors="replace") as text:
                return text.read().count("catalogue: file names loaded")

        def ask_all(phase):
            for word in words:
                for what in ("count", "page"):
                    ask(word, what, phase)

        def ask(word, what, phase):
            filters = {"searchText": word}
            if what == "count":
                ms = timed(lambda: bridge.result_of("get_filtered_file_count", {"filters": filters}))
            else:
                ms = timed(lambda: bridge.result_of("get_filtered_files",
                                                    {"filters": filters, "limit": 100, "offset": 0}))
            asks[(word, what)][phase].append(ms)

        start = time.perf_counter()
        added = bridge.result_of("add_local_source", {"path": tree})
        source_id = added["source"]["id"]

        def indexed():
            for source in bridge.result_of("list_sources", {}):
                if source["id"] == source_id:
                    return source.get("lastIndexDurationMs") is not None
            return False

        while not indexed():
            ask_all(PHASES[0])
        run_s = time.perf_counter() - start
        loaded_before = names_loaded()
        while names_loaded() == loaded_before:
            ask_all(PHASES[1])
        build_s = time.perf_counter() - start - run_s
        for _ in range(ASKS_AFTER):
            ask_all(PHASES[2])
        files = bridge.result_of("get_filtered_file_count", {"filters": {}})
        print(f"first index of {files} files with the asks beside it: {run_s:.1f} s, then the "
              f"bulk build {build_s:.1f} s; load "
              f"{' '.join(open('/proc/loadavg').read().split()[:3])}")
        for (word, what), seen in asks.items():
            target = 50 if what == "count" else 20
            text = f"\"{word}\" {what:<5}"
            for phase in PHASES:
                times = seen[phase]
                if not times:
                    continue
                p95 = quantile(times, 0.95)
                text += (f" | {phase} ({len(times)}) p50 {quantile(times, 0.5):6.1f} p95 "
                         f"{p95:6.1f} max {max(times):6.1f} ms "
                         f"{'met' if p95 <= target else 'MISSED'}")
            print(f"{text} (target {target} ms)", flush=True)
    finally:
        app.terminate()
        app.wait(timeout=60)
        subprocess.run(["rm", "-rf", home], check=False)


if __name__ == "__main__":
    main()
