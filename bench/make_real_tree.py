#!/usr/bin/env python3
"""Makes a tree shaped like a real disk from the real file names of this machine: every file under
/usr, /var/lib and /etc (a Python tree among them) is copied in name, folder, size and date, and
the rest of FILES are what a user's disk adds to such files: copies in backup folders, numbered
and versioned copies, dated exports and rotated logs, spread over the real folders, the backups
and dated export folders. Sizes and dates are the real file's, varied; the files are sparse, so
the tree costs inodes, not blocks. Seeded: the same machine gives the same tree.

The last lines printed give the files, the folders, the distinct names and their share, and the
folder with the most files (written to DIR/../big_folder, for the benchmarks' folder reads). Ten
files of the rare word "kestrel" ("kestrel notes.txt") are added, as in the synthetic tree.

Usage: make_real_tree.py DIR [FILES] [SEED]"""
import os
import random
import sys
import time

SOURCES = ("/usr", "/var/lib", "/etc")
DAY = 86_400


def real_files():
    """(folder relative to /, name, size, mtime) of every readable regular file, in a fixed order."""
    found = []
    for top in SOURCES:
        for folder, dirs, names in os.walk(top):
            dirs.sort()
            for name in sorted(names):
                try:
                    stat = os.lstat(os.path.join(folder, name))
                except OSError:
                    continue
                if (stat.st_mode & 0o170000) == 0o100000:
                    found.append((folder.lstrip("/"), name, stat.st_size, int(stat.st_mtime)))
    return found


def split_name(name):
    """Stem and extension as a user reads them (".tar.gz" is one extension)."""
    for double in (".tar.gz", ".tar.xz", ".tar.bz2"):
        if name.endswith(double) and len(name) > len(double):
            return name[: -len(double)], double
    dot = name.rfind(".")
    return (name[:dot], name[dot:]) if dot > 0 else (name, "")


def stamp(pick, mtime):
    """A date near the file's own, as exports and backups carry it."""
    return time.gmtime(max(0, mtime + pick.randrange(-400 * DAY, 400 * DAY)))


def variant(pick, name, mtime):
    """A name a copy, a version or an export of the file gets on a real disk, and its date."""
    stem, ext = split_name(name)
    when = stamp(pick, mtime)
    date = time.strftime("%Y-%m-%d", when)
    compact = time.strftime("%Y%m%d", when)
    clock = time.strftime("%H%M%S", when)
    kind = pick.randrange(14)
    if kind == 0:
        made = f"{stem} ({pick.randrange(1, 30)}){ext}"
    elif kind == 1:
        made = f"{stem} - Copy{ext}" if pick.random() < 0.5 else f"Copy of {name}"
    elif kind == 2:
        made = f"{stem}_v{pick.randrange(1, 12)}.{pick.randrange(0, 20)}{ext}"
    elif kind == 3:
        made = f"{stem}-{pick.randrange(0, 4)}.{pick.randrange(0, 30)}.{pick.randrange(0, 60)}{ext}"
    elif kind == 4:
        made = f"{stem}_{date}{ext}"
    elif kind == 5:
        made = f"{stem}_{compact}_{clock}{ext}"
    elif kind == 6:
        made = f"export-{compact}-{stem}{ext or '.csv'}"
    elif kind == 7:
        made = f"{name}.{pick.randrange(1, 10)}" if pick.random() < 0.6 else f"{name}.{pick.randrange(1, 10)}.gz"
    elif kind == 8:
        made = f"{name}.{pick.choice(('bak', 'orig', 'old', 'swp', 'tmp'))}" if pick.random() < 0.8 else name + "~"
    elif kind == 9:
        made = f"{stem}.{compact}.tar.gz"
    elif kind == 10:
        made = pick.choice((f"IMG_{compact}_{clock}.jpg", f"VID_{compact}_{clock}.mp4",
                            f"Screenshot from {date} {clock[:2]}-{clock[2:4]}-{clock[4:]}.png",
                            f"Scan {date} {pick.randrange(1, 40):02d}.pdf"))
    elif kind == 11:
        made = f"{stem}-{pick.choice(('final', 'draft', 'review', 'old', 'new', 'fixed'))}{ext}"
    elif kind == 12:
        made = f"{stem.upper() if pick.random() < 0.5 else stem.capitalize()}{ext}"
    else:
        made = f"{stem}-{pick.randrange(0, 1 << 32):08x}{ext}"
    return made, time.mktime(when) if kind in (4, 5, 6, 9, 10) else mtime + pick.randrange(0, 90 * DAY)


def sized(pick, size):
    """A size near the real one: most copies keep it, edited ones drift."""
    if pick.random() < 0.4:
        return size
    return max(0, int(size * pick.lognormvariate(0, 0.8)))


def made_file(root, folder, name, size, mtime, made_folders, taken):
    """Makes the file unless its path is taken; answers whether it did."""
    path = os.path.join(root, folder, name)
    if "/" in name or name in (".", "..") or path in taken:
        return False
    if folder not in made_folders:
        os.makedirs(os.path.join(root, folder), exist_ok=True)
        made_folders.add(folder)
    try:
        fd = os.open(path, os.O_WRONLY | os.O_CREAT | os.O_TRUNC | os.O_NOFOLLOW, 0o644)
    except OSError:  # a real folder of that name is in the way
        return False
    taken.add(path)
    os.ftruncate(fd, min(size, 1 << 34))
    os.close(fd)
    os.utime(path, (mtime, mtime), follow_symlinks=False)
    return True


def main():
    if len(sys.argv) < 2:
        sys.exit(__doc__)
    root = sys.argv[1]
    files = int(sys.argv[2]) if len(sys.argv) > 2 else 1_000_000
    pick = random.Random(int(sys.argv[3]) if len(sys.argv) > 3 else 58)
    real = real_files()
    if not real:
        sys.exit("make_real_tree: no readable files under " + ", ".join(SOURCES))
    folders = sorted({folder for folder, _, _, _ in real})
    # Backups repeat real folders under dated roots; exports gather in dated folders of their own.
    backups = [f"home/user/Backups/{time.strftime('%Y-%m-%d', time.gmtime(1_500_000_000 + n * 97 * DAY))}"
               for n in range(6)]
    exports = [f"home/user/Documents/Exports/{2016 + n // 12}/{n % 12 + 1:02d}" for n in range(96)]

    def wanted():
        """(folder, name, size, mtime) of the files to make: the real ones, then their copies."""
        yield from real
        while True:
            folder, name, size, mtime = real[pick.randrange(len(real))]
            place = pick.random()
            if place < 0.12:
                yield f"{pick.choice(backups)}/{folder}", name, size, mtime
                continue
            made, made_mtime = variant(pick, name, mtime)
            if place < 0.7:
                target = folder
            elif place < 0.85:
                target = pick.choice(exports)
            else:
                target = f"{pick.choice(backups)}/{folder}"
            yield target, made, sized(pick, size), int(made_mtime)

    rare = [(folders[pick.randrange(len(folders))], "kestrel notes.txt", 120 + n, 1_700_000_000)
            for n in range(10)]
    made_folders = set()
    taken = set()
    per_folder = {}
    made = 0
    for folder, name, size, mtime in wanted():
        if made == files - len(rare):
            break
        if made_file(root, folder, name, size, mtime, made_folders, taken):
            per_folder[folder] = per_folder.get(folder, 0) + 1
            made += 1
            if made % 100_000 == 0:
                print(f"make_real_tree: {made} files", flush=True)
    for folder, name, size, mtime in rare:
        if made_file(root, folder, name, size, mtime, made_folders, taken):
            per_folder[folder] = per_folder.get(folder, 0) + 1
            made += 1
    distinct = len({os.path.basename(path) for path in taken})
    every_folder = set()
    for folder in made_folders:
        while folder and folder not in every_folder:
            every_folder.add(folder)
            folder = os.path.dirname(folder)
    big = max(per_folder, key=per_folder.get)
    with open(os.path.join(os.path.dirname(os.path.abspath(root)), "big_folder"), "w") as out:
        out.write(os.path.join(os.path.abspath(root), big) + "\n")
    print(f"make_real_tree: done, {made} files in {len(every_folder)} folders under {root}; "
          f"{distinct} distinct names ({100 * distinct / made:.1f}%); the largest folder holds "
          f"{per_folder[big]} files: {big}")


if __name__ == "__main__":
    main()
