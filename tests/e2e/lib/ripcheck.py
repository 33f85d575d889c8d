#!/usr/bin/env python3
"""Checks the output of a batch rip against the patches it came from, byte for byte.

Usage: ripcheck.py raw|st3|wav OUTDIR PATCHDIR

Reads every patch of PATCHDIR (extension .pat in any case, larger than 335 bytes) on its own,
builds the file that each waveform should have become, and requires OUTDIR to hold exactly
those files: one per waveform, each claimed by exactly one (patch, waveform). Files are matched
by the waveform's suffix character and by content, so the 8.3 aliases of the patch names need
not be recomputed; the waveforms of one patch must share one output stem and no two patches may
share one. Raw files of looped waveforms must carry their loop points in the extended attribute
user.torvek.dostime (time word, date word, little-endian) where the file system keeps them.
"""

import errno
import os
import re
import struct
import sys

HEADER_SIZE = 129
FIRST_WAVE = 239
WAVE_HEADER_SIZE = 96
SUFFIXES = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ"
XATTR = "user.torvek.dostime"

MODE_16BIT = 0x01
MODE_UNSIGNED = 0x02
MODE_LOOPED = 0x04

FLIP = bytes(b ^ 0x80 for b in range(256))
ST3_TEXT_BLOCK = (b"  \xfa\xf9\xc4\xcd\xb9 Made with TORVEK \xcc\xcd\xc4\xf9\xfa  ")
assert len(ST3_TEXT_BLOCK) == 32


class Wave:
    def __init__(self, number, size, loop_start, loop_end, rate, modes, data):
        self.number = number  # 1-based
        self.size = size
        self.loop_start = loop_start
        self.loop_end = loop_end
        self.rate = rate
        self.modes = modes
        self.data = data

    @property
    def wide(self):
        return bool(self.modes & MODE_16BIT)

    @property
    def unsigned(self):
        return bool(self.modes & MODE_UNSIGNED)

    @property
    def looped(self):
        return bool(self.modes & MODE_LOOPED)

    @property
    def suffix(self):
        # Waveforms past the 36th have no suffix character and get no file.
        return SUFFIXES[self.number - 1] if self.number <= len(SUFFIXES) else None


def read_patch(path):
    with open(path, "rb") as f:
        b = f.read()
    if len(b) < HEADER_SIZE or b[:12] != b"GF1PATCH110\0":
        raise ValueError(f"{path}: not a patch")
    (count,) = struct.unpack_from("<H", b, 85)
    waves = []
    off = FIRST_WAVE
    for n in range(1, count + 1):
        if off + WAVE_HEADER_SIZE > len(b):
            raise ValueError(f"{path}: wave header {n} past the end")
        size, loop_start, loop_end, rate = struct.unpack_from("<IIIH", b, off + 8)
        modes = b[off + 55]
        start = off + WAVE_HEADER_SIZE
        data = b[start:start + size]
        if len(data) != size:
            raise ValueError(f"{path}: data of wave {n} past the end")
        waves.append(Wave(n, size, loop_start, loop_end, rate, modes, data))
        off = start + size
    return waves


def high_bytes(data, flip):
    # A trailing half sample reads its missing high byte as zero.
    out = (data + b"\0")[1::2] if len(data) % 2 else data[1::2]
    return out.translate(FLIP) if flip else out


def flip_bytes(data, flip):
    return data.translate(FLIP) if flip else data


def flip_words(data, flip):
    if not flip:
        return data
    out = bytearray(data)
    out[1::2] = out[1::2].translate(FLIP)
    return bytes(out)


def raw_body(w):
    if w.wide:
        return high_bytes(w.data, w.unsigned)
    return flip_bytes(w.data, w.unsigned)


def raw_stamp(w):
    """The 4 bytes of the loop stamp, or None for an unlooped waveform."""
    if not w.looped:
        return None
    length = (w.loop_end - w.loop_start) & 0xFFFFFFFF
    if w.wide:
        v = (length * 32768 + w.loop_start // 2) & 0xFFFFFFFF
    else:
        v = (length * 65536 + w.loop_start) & 0xFFFFFFFF
    return struct.pack("<HH", v & 0xFFFF, v >> 16)


def st3_body(w):
    if w.wide:
        return high_bytes(w.data[: w.size // 2 * 2], not w.unsigned)
    return flip_bytes(w.data, not w.unsigned)


def st3_head(w, out_name):
    base = out_name.rsplit(".", 1)[0]
    half_up = lambda v: (v + 1) // 2
    if w.wide:
        length, begin, end = w.size // 2, half_up(w.loop_start), half_up(w.loop_end)
        name_text = out_name + " a TORVEK-file"
    else:
        length, begin, end = w.size, w.loop_start, w.loop_end
        name_text = base + " a TORVEK-file"
    h = bytearray(112)
    h[0] = 1
    fname = out_name.encode("ascii")
    h[1:1 + len(fname)] = fname
    struct.pack_into("<H", h, 14, 7)
    struct.pack_into("<III", h, 16, length & 0xFFFFFFFF, begin, end)
    h[28] = 64
    h[31] = 1 if w.looped else 0
    struct.pack_into("<I", h, 32, w.rate >> 1)
    h[48:75] = name_text.encode("ascii")[:27].ljust(27, b" ")
    h[75] = 0
    h[76:80] = b"SCRS"
    h[80:112] = ST3_TEXT_BLOCK
    return bytes(h)


def wav_body(w):
    data = w.data + b"\0" if w.size % 2 else w.data
    if w.wide:
        return flip_words(data, w.unsigned)
    return flip_bytes(data, not w.unsigned)


def wav_head(w):
    rate = 44100 if w.rate > 44100 else w.rate
    align = 2 if w.wide else 1
    data_size = w.size + (w.size & 1)
    return (b"RIFF" + struct.pack("<I", 36 + data_size) + b"WAVE" + b"fmt " +
            struct.pack("<IHHIIHH", 16, 1, 1, rate, rate * align, align, 8 * align) +
            b"data" + struct.pack("<I", data_size))


class Kind:
    def __init__(self, name):
        self.name = name
        self.ext = "WAV" if name == "wav" else "SMP"
        self._bodies = {}

    def body(self, key, w):
        if key not in self._bodies:
            self._bodies[key] = {"raw": raw_body, "st3": st3_body, "wav": wav_body}[self.name](w)
        return self._bodies[key]

    def head(self, w, out_name):
        if self.name == "st3":
            return st3_head(w, out_name)
        if self.name == "wav":
            return wav_head(w)
        return b""

    def size(self, w):
        if self.name == "raw":
            return (w.size + 1) // 2 if w.wide else w.size
        if self.name == "st3":
            return 112 + (w.size // 2 if w.wide else w.size)
        return 44 + w.size + (w.size & 1)


def first_difference(a, b):
    for i in range(min(len(a), len(b))):
        if a[i] != b[i]:
            return i
    return min(len(a), len(b))


def main(argv):
    if len(argv) != 4 or argv[1] not in ("raw", "st3", "wav"):
        print(__doc__.strip().splitlines()[2], file=sys.stderr)
        return 2
    kind, outdir, patchdir = Kind(argv[1]), argv[2], argv[3]
    problems = []

    patches = {}
    for entry in sorted(os.listdir(patchdir)):
        path = os.path.join(patchdir, entry)
        if (entry.lower().endswith(".pat") and os.path.isfile(path) and
                os.path.getsize(path) > 335):
            patches[entry] = read_patch(path)
    expected = {p: {w.suffix: w for w in waves if w.suffix} for p, waves in patches.items()}
    wanted = {p for p, by_suffix in expected.items() if by_suffix}

    # Output files, grouped by stem (the base name without its suffix character).
    name_form = re.compile(r"^([!-~]{0,7})([0-9A-Z])\." + kind.ext + "$")
    groups = {}
    contents = {}
    for entry in sorted(os.listdir(outdir)):
        path = os.path.join(outdir, entry)
        m = name_form.match(entry)
        if not m or not os.path.isfile(path) or "." in m.group(1):
            problems.append(f"unexpected file {entry!r}")
            continue
        groups.setdefault(m.group(1), {})[m.group(2)] = entry
        with open(path, "rb") as f:
            contents[entry] = f.read()

    def matches(stem, patch):
        files = groups[stem]
        if set(files) != set(expected[patch]):
            return False
        for suffix, entry in files.items():
            w = expected[patch][suffix]
            got = contents[entry]
            if len(got) != kind.size(w):
                return False
            head = kind.head(w, entry)
            if got[:len(head)] != head or got[len(head):] != kind.body((patch, w.number), w):
                return False
        return True

    candidates = {stem: [p for p in sorted(wanted) if matches(stem, p)] for stem in groups}

    # Stems to patches, one to one (augmenting paths; identical patches may share candidates).
    owner = {}

    def assign(stem, seen):
        for p in candidates[stem]:
            if p in seen:
                continue
            seen.add(p)
            if p not in owner or assign(owner[p], seen):
                owner[p] = stem
                return True
        return False

    for stem in sorted(groups):
        if not assign(stem, set()):
            names = ", ".join(sorted(groups[stem].values()))
            problems.append(f"no patch claims {names}")
            explain(kind, stem, groups[stem], expected, contents, problems)
    for p in sorted(wanted - set(owner)):
        problems.append(f"no output for {p} ({len(expected[p])} waveforms)")

    stamps = 0
    xattrs_kept = True
    if kind.name == "raw":
        for p, stem in sorted(owner.items()):
            for suffix, entry in sorted(groups[stem].items()):
                want = raw_stamp(expected[p][suffix])
                try:
                    got = os.getxattr(os.path.join(outdir, entry), XATTR)
                except OSError as e:
                    if e.errno in (errno.ENOTSUP, errno.EOPNOTSUPP):
                        xattrs_kept = False
                        break
                    if e.errno != errno.ENODATA:
                        raise
                    got = None
                if got != want:
                    problems.append(f"{entry} ({p} waveform {expected[p][suffix].number}): "
                                    f"loop stamp {got!r}, expected {want!r}")
                stamps += want is not None
            if not xattrs_kept:
                break

    for problem in problems[:40]:
        print("ripcheck:", problem, file=sys.stderr)
    if problems:
        print(f"ripcheck: {len(problems)} problems", file=sys.stderr)
        return 1
    files = sum(len(groups[s]) for s in owner.values())
    note = ""
    if kind.name == "raw":
        note = (f", {stamps} loop stamps" if xattrs_kept else
                ", loop stamps not checked (no extended attributes here)")
    print(f"ripcheck: {kind.name}: {files} files from {len(owner)} patches match{note}")
    return 0


def explain(kind, stem, files, expected, contents, problems):
    """Names the closest patch for a stem no patch claims: same suffixes, first difference."""
    for patch, by_suffix in sorted(expected.items()):
        if set(by_suffix) != set(files):
            continue
        for suffix, entry in sorted(files.items()):
            w = by_suffix[suffix]
            want = kind.head(w, entry) + kind.body((patch, w.number), w)
            got = contents[entry]
            if len(got) == len(want) and got != want:
                problems.append(f"  {entry} vs {patch} waveform {w.number}: first difference at "
                                f"byte {first_difference(got, want)}")
                return


if __name__ == "__main__":
    sys.exit(main(sys.argv))
