#!/usr/bin/env python3
"""Checks `torvek list --json` of a patch tree against this script's own reading of the files.

Usage: listcheck.py LIST.json ROOT PATCHES WAVEFORMS

Reads every .pat file under ROOT (sorted, as the tree is walked) with struct, and requires the
document to hold exactly those patches in that order, PATCHES of them with WAVEFORMS waveforms
in all, each waveform's raw fields equal to the bytes and its decoded root and key range equal
to notes computed here (A4 = 440 Hz = key 69).
"""

import json
import math
import os
import struct
import sys

NAMES = ["C", "C#", "D", "D#", "E", "F", "F#", "G", "G#", "A", "A#", "B"]


def note(milli_hz):
    exact = 69 + 12 * math.log2(milli_hz / 440000.0)
    key = math.floor(exact + 0.5)
    return "%s%d" % (NAMES[key % 12], key // 12 - 1), (exact - key) * 100


def patches(root):
    for d, dirs, files in os.walk(root):
        dirs.sort()
        for f in sorted(files):
            if f.lower().endswith(".pat"):
                yield os.path.join(d, f)


def waves(data):
    count = struct.unpack_from("<H", data, 85)[0]
    at = 239
    for _ in range(count):
        (size, loop_start, loop_end, rate, low, high, root) = struct.unpack_from("<IIIHIII", data, at + 8)
        modes = data[at + 55]
        yield dict(size=size, loop_start=loop_start, loop_end=loop_end, sample_rate=rate,
                   low_frequency=low, high_frequency=high, root_frequency=root, modes=modes,
                   fractions=data[at + 7], balance=data[at + 36])
        at += 96 + size


def main():
    doc = json.load(open(sys.argv[1]))
    root, want_patches, want_waves = sys.argv[2], int(sys.argv[3]), int(sys.argv[4])
    files = list(patches(root))
    got = doc["patches"]
    problems = []
    if len(got) != want_patches or len(files) != want_patches:
        problems.append("%d patches listed, %d files, %d expected" % (len(got), len(files), want_patches))
    total = 0
    for path, p in zip(files, got):
        if os.path.realpath(p["path"]) != os.path.realpath(path):
            problems.append("order: %s listed where %s is" % (p["path"], path))
            continue
        data = open(path, "rb").read()
        mine = list(waves(data))
        theirs = p.get("waveforms", [])
        total += len(theirs)
        if len(mine) != len(theirs):
            problems.append("%s: %d waveforms, %d listed" % (path, len(mine), len(theirs)))
            continue
        for n, (w, t) in enumerate(zip(mine, theirs), 1):
            for k, v in w.items():
                if t["raw"][k] != v:
                    problems.append("%s #%d: raw %s %s, listed %s" % (path, n, k, v, t["raw"][k]))
            name, cents = note(w["root_frequency"])
            d = t["decoded"]
            if d["root"]["note"] != name or abs(d["root"]["cents"] - cents) > 0.06:
                problems.append("%s #%d: root %s %+.1f, listed %s %+.1f"
                                % (path, n, name, cents, d["root"]["note"], d["root"]["cents"]))
            for end in ("low", "high"):
                if d[end]["note"] != note(w[end + "_frequency"])[0]:
                    problems.append("%s #%d: %s note %s, listed %s"
                                    % (path, n, end, note(w[end + "_frequency"])[0], d[end]["note"]))
            wide = w["modes"] & 1
            if d["bits"] != (16 if wide else 8):
                problems.append("%s #%d: bits" % (path, n))
            start = (w["loop_start"] / 2 if wide else w["loop_start"]) + (w["fractions"] & 15) / 16
            if abs(d["loop_start"] - start) > 1e-9:
                problems.append("%s #%d: loop start %s, listed %s" % (path, n, start, d["loop_start"]))
    if total != want_waves:
        problems.append("%d waveforms listed, %d expected" % (total, want_waves))
    for p in problems[:20]:
        print("listcheck: " + p, file=sys.stderr)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
