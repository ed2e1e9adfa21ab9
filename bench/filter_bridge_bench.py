#!/usr/bin/env python3
"""The filtered listings through the real executable: started headless in test mode on the
catalogue that filter_listing_bench made, and asked over its end-to-end bridge (HTTP on the
loopback, one kept-alive connection per caller). Prints the first page of a one-word name filter
(p95 of 50 runs) against plocate for the same word, the count against the bare SELECT COUNT(*)
with the same WHERE (Python's sqlite3 on the same file), and the time from cancel_reads to the
"READ_CANCELLED" answer of a read that runs for seconds. Then, for each of the words of
NAME_WORDS (a rare one and a common one), the first page and the count beside
`plocate -l 100` of the same word, with the targets.

Usage: filter_bridge_bench.py EXECUTABLE DATA_DIR [WORD [NAME_WORDS...]]"""
import os
import resource
import sqlite3
import subprocess
import sys
import tempfile
import threading
import time

from bench_bridge import Bridge, start_app

BARE_COUNT = (
    "SELECT COUNT(*) FROM files f INNER JOIN sources s ON f.source_id = s.id "
    "WHERE (s.sync_status IS NULL OR s.sync_status != 'disconnected') AND f.archive_id IS NULL "
    "AND f.is_hidden = 0 AND (f.name LIKE ?)")


def process_cpu_ms(pid):
    """User and system time of a running process, in milliseconds (clock-tick resolution)."""
    with open(f"/proc/{pid}/stat") as stat:
        fields = stat.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) * 1000 / os.sysconf("SC_CLK_TCK")


def children_cpu_ms():
    usage = resource.getrusage(resource.RUSAGE_CHILDREN)
    return (usage.ru_utime + usage.ru_stime) * 1000


def timings(runs, work, cpu):
    """Wall p50 and p95 of the runs, and the mean processor time of one run as `cpu` counts it:
    on a busy machine wall times mostly measure the wait for a core."""
    for _ in range(2):
        work()
    times = []
    cpu_start = cpu()
    for _ in range(runs):
        start = time.perf_counter()
        work()
        times.append((time.perf_counter() - start) * 1000)
    cpu_mean = (cpu() - cpu_start) / runs
    times.sort()
    return times[len(times) // 2], times[min(len(times) - 1, int(0.95 * len(times)))], cpu_mean


def main():
    if len(sys.argv) < 3:
        sys.exit(__doc__)
    executable, data = sys.argv[1], sys.argv[2]
    word = sys.argv[3] if len(sys.argv) > 3 else "file0042"
    home = tempfile.mkdtemp(prefix="kendrivel-bench-home-")
    app, bridge = start_app(executable, home, data)
    try:
        filters = {"searchText": word}

        rows = []
        app_cpu = lambda: process_cpu_ms(app.pid)
        page = timings(50, lambda: rows.append(bridge.reply(
            "get_filtered_files", {"filters": filters, "limit": 100, "offset": 0})), app_cpu)
        if not rows[-1]["ok"]:
            sys.exit("get_filtered_files failed: " + rows[-1]["error"])
        plocate_db = os.path.join(data, "plocate.db")
        plocate = timings(50, lambda: subprocess.run(
            ["plocate", "-d", plocate_db, word], stdout=subprocess.DEVNULL, check=True),
            children_cpu_ms)

        counted = []
        count = timings(20, lambda: counted.append(
            bridge.reply("get_filtered_file_count", {"filters": filters})), app_cpu)
        bare_db = sqlite3.connect(f"file:{os.path.join(data, 'kendrivel.db')}?mode=ro", uri=True)
        own_cpu = lambda: process_cpu_ms(os.getpid())
        bare = timings(20, lambda: bare_db.execute(BARE_COUNT, (f"%{word}%",)).fetchone(), own_cpu)
        if bare_db.execute(BARE_COUNT, (f"%{word}%",)).fetchone()[0] != counted[-1]["result"]:
            sys.exit("the counts differ")

        slow = {"searchText": " OR ".join(f"z{i}" for i in range(60))}
        start = time.perf_counter()
        bridge.reply("get_filtered_file_count", {"filters": slow})
        uncancelled = (time.perf_counter() - start) * 1000
        cancel_times = []
        for generation in range(1, 11):
            answer = {}
            reader = Bridge(bridge.port, bridge.token)

            def read():
                answer.update(reader.reply("get_filtered_file_count", {
                    "filters": slow, "cancelGroup": "bench", "cancelGen": generation}))
            thread = threading.Thread(target=read)
            thread.start()
            time.sleep(0.5)
            start = time.perf_counter()
            bridge.reply("cancel_reads", {"group": "bench", "belowGen": generation + 1})
            thread.join()
            cancel_times.append((time.perf_counter() - start) * 1000)
            if answer.get("error") != "READ_CANCELLED":
                sys.exit(f"the read was not cancelled: {answer}")
        cancel_times.sort()

        name_words = sys.argv[4:] or ["kestrel", "file004"]
        word_lines = []
        for name_word in name_words:
            word_filters = {"searchText": name_word}
            word_rows = []
            word_page = timings(50, lambda: word_rows.append(bridge.reply(
                "get_filtered_files", {"filters": word_filters, "limit": 100, "offset": 0})),
                app_cpu)
            word_counted = []
            word_count = timings(50, lambda: word_counted.append(bridge.reply(
                "get_filtered_file_count", {"filters": word_filters})), app_cpu)
            word_plocate = timings(50, lambda: subprocess.run(
                ["plocate", "-d", plocate_db, "-l", "100", name_word], stdout=subprocess.DEVNULL),
                children_cpu_ms)
            word_lines.append(
                f"word \"{name_word}\" ({word_counted[-1]['result']} files, page of "
                f"{len(word_rows[-1]['result'])}): first page p95 {word_page[1]:.2f} ms "
                f"(target 20), plocate -l 100 p95 {word_plocate[1]:.2f} ms, ratio "
                f"{word_page[1] / word_plocate[1]:.2f} (target 0.30); count p95 "
                f"{word_count[1]:.2f} ms (target 50)")

        print(f"through the bridge, word \"{word}\": {counted[-1]['result']} matching files, "
              f"first page of {len(rows[-1]['result'])} rows")
        for what, t in (("first page", page), ("plocate", plocate), ("count", count),
                        ("bare SELECT COUNT(*)", bare)):
            print(f"{what:<22} wall p50 {t[0]:8.2f} p95 {t[1]:8.2f} ms   cpu mean {t[2]:8.2f} ms")
        print(f"first page p95: {page[1]:.1f} ms wall (target at most 50)")
        print(f"first page / plocate: {page[1] / plocate[1]:.2f} wall p95, {page[2] / plocate[2]:.2f} "
              f"cpu mean (target at most 1.00)")
        print(f"count / bare SELECT COUNT(*): {count[0] / bare[0]:.2f} wall p50, "
              f"{count[2] / bare[2]:.2f} cpu mean (target at most 2.00)")
        print(f"cancel_reads to READ_CANCELLED: median {cancel_times[len(cancel_times) // 2]:.2f} "
              f"ms, max {cancel_times[-1]:.2f} ms (target under 50) on a read of "
              f"{uncancelled:.0f} ms uncancelled")
        for word_line in word_lines:
            print(word_line)
    finally:
        app.terminate()
        app.wait(timeout=30)
        subprocess.run(["rm", "-rf", home], check=False)


if __name__ == "__main__":
    main()
