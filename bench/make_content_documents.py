#!/usr/bin/python3
"""Writes the content-search benchmark tree under the folder given as the first argument:
COUNT documents (default 10,000; 70% txt, 10% md, 15% docx written by python3-docx, 5% pdf) in
folders of 100, each of about 150 words drawn from a made-up vocabulary with a skewed
frequency, so that some words are in most documents and others in a handful. The same seed
always gives the same tree. The vocabulary goes to <folder>/words.txt, most frequent first."""
import os
import random
import sys

import docx

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests",
                                "support"))
from make_documents import write_pdf  # noqa: E402

SYLLABLES = ["ka", "lo", "mi", "ne", "ru", "ta", "vo", "si", "pe", "dra", "qui", "zen", "bo",
             "ha", "li", "mor", "tes", "fi", "gu", "wen"]


def vocabulary(rng, size):
    words = set()
    while len(words) < size:
        words.add("".join(rng.choice(SYLLABLES) for _ in range(rng.randint(2, 4))))
    return sorted(words)


def main():
    root = sys.argv[1]
    count = int(sys.argv[2]) if len(sys.argv) > 2 else 10_000
    rng = random.Random(7)
    words = vocabulary(rng, 4000)
    rng.shuffle(words)
    weights = [1.0 / (rank + 1) for rank in range(len(words))]
    os.makedirs(root, exist_ok=True)
    with open(os.path.join(root, "words.txt"), "w") as out:
        out.write("\n".join(words) + "\n")
    for n in range(count):
        folder = os.path.join(root, "docs", f"part{n // 100:03d}")
        os.makedirs(folder, exist_ok=True)
        body = rng.choices(words, weights, k=150)
        kind = n % 20
        if kind < 14:
            with open(os.path.join(folder, f"note{n:05d}.txt"), "w") as out:
                out.write(" ".join(body) + "\n")
        elif kind < 16:
            with open(os.path.join(folder, f"page{n:05d}.md"), "w") as out:
                out.write(f"# {body[0]}\n\n" + " ".join(body[1:]) + "\n")
        elif kind < 19:
            document = docx.Document()
            for at in range(0, len(body), 30):
                document.add_paragraph(" ".join(body[at:at + 30]))
            document.save(os.path.join(folder, f"report{n:05d}.docx"))
        else:
            # One line of the page holds a dozen words.
            write_pdf(os.path.join(folder, f"paper{n:05d}.pdf"), " ".join(body[:12]))


if __name__ == "__main__":
    main()
