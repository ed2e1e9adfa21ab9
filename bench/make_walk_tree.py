#!/usr/bin/env python3
"""Makes the directory trees that the benchmarks walk: FILES files spread evenly over FOLDERS
folders. Files get a few bytes and distinct modification times.

The flat shape (the default) puts the folders as leaves under 100 top folders. The deep shape
gives each folder a parent chosen at random among the folders made before it (seeded, so the
tree is the same every time), which makes long paths.

Usage: make_walk_tree.py DIR [FILES] [FOLDERS] [flat|deep]"""
import os
import random
import sys


def flat_folders(root, folders):
    top = 100 if folders >= 100 else 1
    return [os.path.join(root, f"top{leaf % top:03d}", f"leaf{leaf:05d}") for leaf in range(folders)]


def deep_folders(root, folders):
    pick = random.Random(15)
    made = [root]
    for index in range(folders):
        made.append(os.path.join(made[pick.randrange(len(made))], f"folder{index:05d}"))
    return made[1:]


def main():
    if len(sys.argv) < 2:
        sys.exit(__doc__)
    root = sys.argv[1]
    files = int(sys.argv[2]) if len(sys.argv) > 2 else 1_000_000
    folders = int(sys.argv[3]) if len(sys.argv) > 3 else 10_000
    shape = sys.argv[4] if len(sys.argv) > 4 else "flat"
    if shape not in ("flat", "deep"):
        sys.exit(__doc__)
    paths = deep_folders(root, folders) if shape == "deep" else flat_folders(root, folders)
    per_folder = files // folders
    made = 0
    for number, folder in enumerate(paths):
        os.makedirs(folder, exist_ok=True)
        count = per_folder + (1 if number < files % folders else 0)
        for i in range(count):
            path = os.path.join(folder, f"file{i:04d}.dat")
            fd = os.open(path, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o644)
            os.write(fd, b"x" * (i % 7))
            os.close(fd)
            os.utime(path, (1_600_000_000 + made, 1_600_000_000 + made))
            made += 1
        if number % 1000 == 999:
            print(f"make_walk_tree: {made} files in {number + 1} folders", flush=True)
    print(f"make_walk_tree: done, {made} files in {folders} {shape} folders under {root}")


if __name__ == "__main__":
    main()
