#!/usr/bin/env python3
"""Gives every language file the texts of the other languages as keys.

The caption pass of a translation finds a control's text among the keys of "LngCaptions".
After a change of language the window shows the previous language's texts, so each file also
needs those texts as keys, with its own translations as values; otherwise a text translated
only by the caption pass stays in the previous language.

This script writes those entries below a marker line at the end of the "LngCaptions" section
of every *.lng file in the folder (data/lang by default) and leaves everything above the
marker as it is. Run it after adding a language or changing a translation; a second run
changes nothing.

The program's English texts are the "LngCaptions" keys that every file except English.lng
holds above its marker. English.lng itself holds only other languages' texts as keys.
"""

import pathlib
import sys

MARKER = "; The other languages' texts, so that a change of language reaches them too"
ENGLISH = "English"


def read_lines(path):
    data = path.read_bytes()
    if data.startswith(b"\xff\xfe"):
        data = data[2:]
    text = data.decode("utf-16-le")
    return text.replace("\r\n", "\n").replace("\r", "\n").split("\n")


def write_lines(path, lines):
    while lines and lines[-1] == "":
        lines.pop()
    text = "\r\n".join(lines) + "\r\n"
    path.write_bytes(b"\xff\xfe" + text.encode("utf-16-le"))


def is_header(line):
    s = line.strip()
    return s.startswith("[") and s.endswith("]")


class LangFile:
    def __init__(self, path):
        self.path = path
        self.name = path.stem
        self.lines = read_lines(path)
        start = next((i for i, l in enumerate(self.lines)
                      if is_header(l) and l.strip()[1:-1].strip().lower() == "lngcaptions"), None)
        if start is None:
            raise SystemExit(f"{path}: no [LngCaptions] section")
        end = next((i for i in range(start + 1, len(self.lines)) if is_header(self.lines[i])),
                   len(self.lines))
        marker = next((i for i in range(start + 1, end)
                       if self.lines[i].strip().startswith(MARKER)), end)
        self.start, self.marker, self.end = start, marker, end
        # The file's own entries: the first of each key (compared without regard to case).
        self.own = {}
        for line in self.lines[start + 1:marker]:
            s = line.strip()
            if not s or s.startswith(";") or "=" not in s:
                continue
            key, value = (part.strip() for part in s.split("=", 1))
            if key and not key.startswith("#"):
                self.own.setdefault(key.lower(), (key, value))

    def translation(self, english):
        if self.name == ENGLISH:
            return english
        entry = self.own.get(english.lower())
        return entry[1] if entry else None

    def rewrite(self, cross):
        head = self.lines[:self.marker]
        while len(head) > self.start + 1 and head[-1].strip() == "":
            head.pop()
        block = [MARKER + "="] + [f"{key}={value}" for key, value in cross] if cross else []
        write_lines(self.path, head + block + [""] + self.lines[self.end:])


def main():
    folder = pathlib.Path(sys.argv[1] if len(sys.argv) > 1 else
                          pathlib.Path(__file__).resolve().parent.parent / "data" / "lang")
    files = [LangFile(p) for p in sorted(folder.glob("*.lng"))]
    translated = [f for f in files if f.name != ENGLISH]
    if not translated:
        return
    english = [key for key, _ in translated[0].own.values()
               if all(key.lower() in f.own for f in translated)]
    for target in files:
        taken = set(target.own)
        cross = []
        for source in translated:
            if source is target:
                continue
            for text in english:
                key, value = source.translation(text), target.translation(text)
                if not key or not value or key.lower() in taken:
                    continue
                taken.add(key.lower())
                cross.append((key, value))
        target.rewrite(cross)


if __name__ == "__main__":
    main()
