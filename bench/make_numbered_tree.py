#!/usr/bin/env python3
"""Makes a tree of numbered names, as a camera or a scanner names its files (IMG_1234.JPG,
DSC01234.ARW, scan_000123.pdf): FILES empty files named file_0000000, file_0000001, ... in
folders of a thousand each (batch_0000, batch_0001, ...), so that every trigram of a name is
shared by thousands of others. A folder's path is written to DIR/../big_folder, for the
benchmarks' folder reads, and ten files of the rare word "kestrel" are added, as in the other
trees.

Usage: make_numbered_tree.py DIR [FILES]"""
import os
import sys

PER_FOLDER = 1000


def main():
    if len(sys.argv) < 2:
        sys.exit(__doc__)
    root = sys.argv[1]
    files = int(sys.argv[2]) if len(sys.argv) > 2 else 1_000_000
    folder = root
    for number in range(files):
        if number % PER_FOLDER == 0:
            folder = os.path.join(root, f"batch_{number // PER_FOLDER:04d}")
            os.makedirs(folder, exist_ok=True)
        os.close(os.open(os.path.join(folder, f"file_{number:07d}"), os.O_WRONLY | os.O_CREAT, 0o644))
        if number % 100_000 == 99_999:
            print(f"make_numbered_tree: {number + 1} files", flush=True)
    for leaf in range(10):
        os.close(os.open(os.path.join(root, f"batch_{leaf:04d}", "kestrel notes.txt"),
                         os.O_WRONLY | os.O_CREAT, 0o644))
    with open(os.path.join(os.path.dirname(os.path.abspath(root)), "big_folder"), "w") as out:
        out.write(os.path.join(root, "batch_0000") + "\n")
    print(f"make_numbered_tree: done, {files} files under {root}")


if __name__ == "__main__":
    main()
