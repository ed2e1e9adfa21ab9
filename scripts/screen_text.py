#!/usr/bin/python3
"""Reads a screenshot of the window as a user does, through tesseract: where a text stands.

    screen_text.py SHOT.png "PHRASE"   the centre "x y" of the phrase, in the screenshot's
                                       pixels; exit code 1 when it is not on the screenshot
    screen_text.py SHOT.png            every line of text read, with its top-left corner

A phrase matches the words of one line, compared on their letters and digits only ("Choose a
folder" matches "Choose a folder…"), case and all: "Continue" is the button, not the word in a
sentence.

Reading a screenshot costs seconds of processor time, and a test that waits for a text takes the
same picture again and again: what a picture reads is kept beside it, in .screen-text/, under
the picture's pixel signature and this script's own, and read again from there."""
import hashlib
import json
import os
import subprocess
import sys
import tempfile


def key(text):
    return "".join(c for c in text if c.isalnum())


def lines(shot):
    """The lines of text read, each a list of (word, x, y, width, height), kept per picture."""
    pixels = subprocess.run(["identify", "-format", "%#", shot], check=True,
                            capture_output=True, text=True).stdout.strip()
    with open(__file__, "rb") as script:
        reader = hashlib.sha256(script.read()).hexdigest()[:16]
    kept = os.path.join(os.path.dirname(os.path.abspath(shot)), ".screen-text",
                        f"{pixels}-{reader}.json")
    try:
        with open(kept, encoding="utf-8") as file:
            return json.load(file)
    except FileNotFoundError:
        pass
    found = read_lines(shot)
    os.makedirs(os.path.dirname(kept), exist_ok=True)
    with tempfile.NamedTemporaryFile("w", encoding="utf-8", dir=os.path.dirname(kept),
                                     delete=False) as file:
        json.dump(found, file)
    os.replace(file.name, kept)
    return found


def read_lines(shot):
    """What tesseract reads on the screenshot, as lines() answers it."""
    with tempfile.TemporaryDirectory(prefix="screen-text-") as scratch:
        # The window mixes light text on dark ground with dark text on light buttons and bars,
        # which one threshold over the whole picture cannot both keep: the recogniser loses the
        # labels of whole buttons. So it reads the text's difference from its local ground (the
        # median around each pixel), dark on white whatever the polarity, and at twice the
        # size, as interface text is small for it.
        large = os.path.join(scratch, "large.png")
        subprocess.run(["convert", shot, "-colorspace", "gray",
                        "(", "+clone", "-statistic", "median", "15x15", ")",
                        "-compose", "difference", "-composite",
                        "-resize", "200%", "-threshold", "12%", "-negate", large], check=True)
        # One thread: tesseract's threads spin for minutes on a busy machine.
        tsv = subprocess.run(["tesseract", large, "stdout", "--psm", "11", "tsv"], check=True,
                             capture_output=True, text=True,
                             env=dict(os.environ, OMP_THREAD_LIMIT="1")).stdout
    found = {}
    for row in tsv.splitlines()[1:]:
        cells = row.split("\t")
        if len(cells) < 12 or cells[0] != "5" or not key(cells[11]):
            continue
        left, top, width, height = (int(c) // 2 for c in cells[6:10])
        found.setdefault(tuple(cells[2:5]), []).append((cells[11], left, top, width, height))
    return list(found.values())


def where(shot, phrase):
    wanted = [key(word) for word in phrase.split()]
    for line in lines(shot):
        words = [key(word[0]) for word in line]
        for i in range(len(words) - len(wanted) + 1):
            if words[i:i + len(wanted)] == wanted:
                first, last = line[i], line[i + len(wanted) - 1]
                return (first[1] + last[1] + last[3]) // 2, first[2] + first[4] // 2
    return None


def main():
    if len(sys.argv) == 2:
        for line in lines(sys.argv[1]):
            print(line[0][1], line[0][2], " ".join(word[0] for word in line))
        return 0
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    centre = where(sys.argv[1], sys.argv[2])
    if centre is None:
        return 1
    print(*centre)
    return 0


if __name__ == "__main__":
    sys.exit(main())
