#!/usr/bin/env python3
"""The short reads the window sends all the time (a setting, the tags, the colour labels, the
sources list, a folder's first page of 300 in the tree's largest folder and in a WebDAV folder),
asked by 16 clients at once through the real executable's bridge: for the whole time a first
index of TREE runs, with the bulk build of the name search after it, while a WebDAV source
(rclone's, over a tree of some thousands of files made here) is synchronised again and again;
then on the quiet catalogue. Each line gives the p50, p95 and p99 of one command in both phases
and the ratio of the p99s; the target is a p99 within 100 ms under the load. The catalogue's log
is watched too: its largest size is printed, with the index's length (the index alone:
index_e2e_bench).

Usage: short_reads_bench.py EXECUTABLE TREE FOLDER [CLIENTS]
  FOLDER: a folder of TREE, as TREE names it (bench/catalogue_speed.sh: the tree's big_folder)"""
import multiprocessing
import os
import random
import socket
import subprocess
import sys
import tempfile
import time

from bench_bridge import Bridge, start_app

DAV_FOLDERS = 40
DAV_FILES_PER_FOLDER = 100
QUIET_SECONDS = 15
TARGET_P99_MS = 100
PHASES = ("index and sync", "quiet")
DAV_FOLDER = "/projects/project-007"


def commands(folders=None):
    """(name, command, arguments); the folder pages' arguments from (source id, folder) pairs."""
    folders = folders or {}

    def page(source_folder):
        source_id, folder = source_folder or (0, "")
        return {"sourceId": source_id, "folderPath": folder, "sortBy": "name", "sortDir": "asc",
                "limit": 300}

    return (("settings", "get_theme_settings", {}),
            ("tags", "get_tags", {}),
            ("colour labels", "get_color_labels", {}),
            ("sources list", "list_sources", {}),
            ("folder's first page", "get_folder_contents", page(folders.get("local"))),
            ("WebDAV first page", "get_folder_contents", page(folders.get("dav"))))


def quantile(times, q):
    times = sorted(times)
    return times[min(len(times) - 1, int(q * len(times)))]


def make_dav_tree(root):
    rng = random.Random(58)
    words = ("report", "notes", "budget", "photo", "draft", "invoice", "plan", "scan", "export")
    extensions = (".pdf", ".txt", ".jpg", ".docx", ".xlsx", ".png", ".csv")
    for folder in range(DAV_FOLDERS):
        here = os.path.join(root, "projects", f"project-{folder:03d}")
        os.makedirs(here)
        for index in range(DAV_FILES_PER_FOLDER):
            name = f"{rng.choice(words)} {2015 + rng.randrange(10)}-{index:03d}{rng.choice(extensions)}"
            with open(os.path.join(here, name), "wb") as file:
                file.write(b"x" * rng.randrange(1, 2048))
            moment = time.time() - rng.randrange(10 * 365 * 86400)
            os.utime(os.path.join(here, name), (moment, moment))


def free_port():
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


def start_rclone(root, work):
    port = free_port()
    server = subprocess.Popen(
        ["rclone", "serve", "webdav", root, "--addr", f"127.0.0.1:{port}",
         "--config", os.path.join(work, "rclone.conf")],
        stdout=subprocess.DEVNULL, stderr=open(os.path.join(work, "rclone.log"), "w"))
    deadline = time.time() + 20
    while time.time() < deadline:
        try:
            socket.create_connection(("127.0.0.1", port), timeout=1).close()
            return server, f"http://127.0.0.1:{port}/"
        except OSError:
            time.sleep(0.1)
    server.kill()
    sys.exit("rclone serve webdav did not start")


def start_secret_service(work):
    """A session bus of our own with an unlocked keyring on it, where the WebDAV source's
    settings keep their secret; answers the processes to stop."""
    folder = os.path.join(work, "keyring")
    os.makedirs(os.path.join(folder, "services"))
    with open("/usr/share/dbus-1/session.conf") as standard:
        text = standard.read()
    text = text.replace("<standard_session_servicedirs />",
                        f"<servicedir>{folder}/services</servicedir>")
    text = text.replace("<listen>unix:tmpdir=/tmp</listen>", f"<listen>unix:dir={folder}</listen>")
    with open(os.path.join(folder, "session.conf"), "w") as config:
        config.write(text)
    bus = subprocess.Popen(["dbus-daemon", f"--config-file={folder}/session.conf", "--nofork",
                            "--nopidfile", "--print-address=1"], stdout=subprocess.PIPE, text=True)
    address = bus.stdout.readline().strip()
    env = dict(os.environ, DBUS_SESSION_BUS_ADDRESS=address, HOME=folder,
               XDG_DATA_HOME=folder + "/data", XDG_RUNTIME_DIR=folder)
    keyring = subprocess.Popen(["gnome-keyring-daemon", "--foreground", "--unlock",
                                "--components=secrets"], stdin=subprocess.PIPE,
                               stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, env=env)
    keyring.stdin.write(b"bench-password")
    keyring.stdin.close()
    deadline = time.time() + 15
    while time.time() < deadline:
        owned = subprocess.run(
            ["dbus-send", "--session", "--print-reply", "--dest=org.freedesktop.DBus", "/",
             "org.freedesktop.DBus.NameHasOwner", "string:org.freedesktop.secrets"],
            env=env, capture_output=True, text=True).stdout
        if "boolean true" in owned:
            os.environ["DBUS_SESSION_BUS_ADDRESS"] = address
            return bus, keyring
        time.sleep(0.1)
    sys.exit("gnome-keyring did not come up")


def client(port, token, folders, phase, stop, results):
    """Asks the short reads in turn until told to stop; sends back (phase, name, ms) triples."""
    bridge = Bridge(port, token)
    rng = random.Random(os.getpid())
    seen = []
    table = commands(folders)
    turn = rng.randrange(len(table))
    while not stop.is_set():
        name, command, arguments = table[turn % len(table)]
        turn += 1
        at = phase.value
        start = time.perf_counter()
        reply = bridge.reply(command, arguments)
        ms = (time.perf_counter() - start) * 1000
        if not reply.get("ok"):
            results.put(("error", command, str(reply.get("error"))))
            return
        seen.append((at, name, ms))
        # A window asks again after drawing what came, not in a tight loop.
        time.sleep(rng.uniform(0.005, 0.02))
    results.put(("times", None, seen))


def main():
    if len(sys.argv) < 4:
        sys.exit(__doc__)
    executable, tree, folder = sys.argv[1:4]
    clients = int(sys.argv[4]) if len(sys.argv) > 4 else 16
    work = tempfile.mkdtemp(prefix="kendrivel-short-reads-")
    dav_root = os.path.join(work, "dav")
    make_dav_tree(dav_root)
    server, dav_url = start_rclone(dav_root, work)
    bus, keyring = start_secret_service(work)
    home = os.path.join(work, "home")
    os.makedirs(home)
    app, bridge = start_app(executable, home)
    log_path = os.path.join(home, "data", "com.kendrivel", "kendrivel.db-wal")
    text_log = os.path.join(home, "state", "com.kendrivel", "kendrivel.log")
    try:
        # The tree first, into the empty catalogue: a first index, whose name search is built in
        # bulk after its rows.
        start = time.perf_counter()
        local_id = bridge.result_of("add_local_source", {"path": tree})["source"]["id"]
        added = bridge.result_of("add_network_source", {
            "protocol": "webdav", "config": {"server_url": dav_url, "allow_insecure": True},
            "secrets": {}, "name": "NAS"})
        dav_id = added["source"]["id"]

        def status(source_id):
            for source in bridge.result_of("list_sources", {}):
                if source["id"] == source_id:
                    return source
            return {}

        def dav_idle():
            return status(dav_id).get("syncStatus") == "idle" and status(dav_id).get("fileCount")

        def names_loaded():
            with open(text_log, errors="replace") as text:
                return text.read().count("catalogue: file names loaded")

        phase = multiprocessing.Value("i", 0)
        stop = multiprocessing.Event()
        results = multiprocessing.Queue()
        folders = {"local": (local_id, folder), "dav": (dav_id, DAV_FOLDER)}
        workers = [multiprocessing.Process(target=client, args=(bridge.port, bridge.token, folders,
                                                                phase, stop, results))
                   for _ in range(clients)]
        for worker in workers:
            worker.start()
        syncs = 0
        largest_log = 0
        index_s = None
        loaded_at_index_end = None
        while loaded_at_index_end is None or names_loaded() == loaded_at_index_end:
            if index_s is None and status(local_id).get("lastIndexDurationMs") is not None:
                index_s = time.perf_counter() - start
                loaded_at_index_end = names_loaded()
            if status(dav_id).get("syncStatus") == "idle":
                bridge.result_of("force_full_resync", {"id": dav_id})
                syncs += 1
            try:
                largest_log = max(largest_log, os.path.getsize(log_path))
            except OSError:
                pass
            time.sleep(0.25)
        loaded_s = time.perf_counter() - start
        while not dav_idle():
            time.sleep(0.2)
        dav_files = status(dav_id)["fileCount"]
        phase.value = 1
        time.sleep(QUIET_SECONDS)
        stop.set()

        times = {}
        for _ in workers:
            kind, command, payload = results.get(timeout=120)
            if kind == "error":
                sys.exit(f"{command} failed: {payload}")
            for at, name, ms in payload:
                times.setdefault((name, at), []).append(ms)
        for worker in workers:
            worker.join(timeout=30)

        files = status(local_id).get("fileCount")
        print(f"{clients} clients; WebDAV source of {dav_files} files (rclone) synchronised "
              f"{syncs} times while the first index of {files} files ran {index_s:.1f} s "
              f"and its names were built and loaded by {loaded_s:.1f} s; largest log "
              f"{largest_log / 1e6:.0f} MB; load "
              f"{' '.join(open('/proc/loadavg').read().split()[:3])}")
        print(f"{'command':<20} | {'index and sync p50/p95/p99 ms':>30} | "
              f"{'quiet p50/p95/p99':>25} | p99 ratio | target p99 {TARGET_P99_MS} ms")
        for name, _, _ in commands():
            cells = []
            for at in range(len(PHASES)):
                seen = times.get((name, at), [0])
                cells.append((quantile(seen, 0.5), quantile(seen, 0.95), quantile(seen, 0.99),
                              len(seen)))
            loaded, quiet = cells
            ratio = loaded[2] / quiet[2] if quiet[2] else float("inf")
            print(f"{name:<20} | {loaded[0]:6.1f} {loaded[1]:6.1f} {loaded[2]:7.1f} ({loaded[3]:6d}) | "
                  f"{quiet[0]:6.1f} {quiet[1]:6.1f} {quiet[2]:6.1f} ({quiet[3]:5d}) | "
                  f"{ratio:8.1f} | {'met' if loaded[2] <= TARGET_P99_MS else 'MISSED'}",
                  flush=True)
    finally:
        app.terminate()
        app.wait(timeout=60)
        for process in (server, keyring, bus):
            process.terminate()
            process.wait(timeout=30)
        subprocess.run(["rm", "-rf", work], check=False)


if __name__ == "__main__":
    main()
