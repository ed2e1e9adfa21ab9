#!/usr/bin/env python3
"""Makes the directory tree that walker_bench walks: FILES files spread evenly over FOLDERS
leaf folders (100 top folders, each holding its share of the leaves). Files get a few bytes
and distinct modification times. Usage: make_walk_tree.py DIR [FILES] [FOLDERS]"""
import os
import sys


def main():
    if len(sys.argv) < 2:
        sys.exit(__doc__)
    root = sys.argv[1]
    files = int(sys.argv[2]) if len(sys.argv) > 2 else 1_000_000
    folders = int(sys.argv[3]) if len(sys.argv) > 3 else 10_000
    per_folder = files // folders
    top = 100 if folders >= 100 else 1
    made = 0
    for leaf in range(folders):
        folder = os.path.join(root, f"top{leaf % top:03d}", f"leaf{leaf:05d}")
        os.makedirs(folder, exist_ok=True)
        count = per_folder + (1 if leaf < files % folders else 0)
        for i in range(count):
            path = os.path.join(folder, f"file{i:04d}.dat")
            fd = os.open(path, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o644)
            os.write(fd, b"x" * (i % 7))
            os.close(fd)
            os.utime(path, (1_600_000_000 + made, 1_600_000_000 + made))
            made += 1
        if leaf % 1000 == 999:
            print(f"make_walk_tree: {made} files in {leaf + 1} folders", flush=True)
    print(f"make_walk_tree: done, {made} files in {folders} folders under {root}")


if __name__ == "__main__":
    main()
