#!/usr/bin/env python3
"""The headers of every patch in the given trees, one JSON line per patch: the patch,
instrument and layer headers and every wave header, field by field, with each waveform's
offsets. The plain reader a user would write, and the yardstick of `check -r` and
`list --json -r` in the scale benchmark.

usage: patch_headers.py PATH...   (files and directories, walked whole in sorted order)
Prints the lines to standard output and, last, to standard error the number of patches and
the seconds the work took, the interpreter's own start-up left out.
"""
import json
import os
import struct
import sys
import time

PATCH = struct.Struct("<12s10s60sBBBHHI36x")
INSTRUMENT = struct.Struct("<H16sIB40x")
LAYER = struct.Struct("<BBIB40x")
WAVE = struct.Struct("<7sBIIIHIIIhB6s6sBBBBBBBhH36x")
FIRST_WAVE = PATCH.size + INSTRUMENT.size + LAYER.size
WAVE_FIELDS = ("name", "fractions", "size", "loop_start", "loop_end", "sample_rate",
               "low_frequency", "high_frequency", "root_frequency", "tune", "balance",
               "envelope_rates", "envelope_offsets", "tremolo_sweep", "tremolo_rate",
               "tremolo_depth", "vibrato_sweep", "vibrato_rate", "vibrato_depth", "modes",
               "scale_frequency", "scale_factor")


def text(b):
    return b.split(b"\0", 1)[0].decode("latin-1")


def read(path):
    facts = {"path": path}
    with open(path, "rb") as f:
        size = os.fstat(f.fileno()).st_size
        facts["size"] = size
        head = f.read(FIRST_WAVE)
        if len(head) < PATCH.size:
            facts["error"] = "too short for a patch header"
            return facts
        magic, pid, desc, inst, voices, chans, waves, vol, data = PATCH.unpack_from(head)
        facts["header"] = {"magic": text(magic), "id": text(pid), "description": text(desc),
                           "instruments": inst, "voices": voices, "channels": chans,
                           "waveforms": waves, "master_volume": vol, "data_size": data}
        if not magic.startswith(b"GF1PATCH1"):
            facts["error"] = "not a GF1PATCH110 patch"
            return facts
        if len(head) < FIRST_WAVE:
            facts["error"] = "too short"
            return facts
        number, name, isize, layers = INSTRUMENT.unpack_from(head, PATCH.size)
        facts["instrument"] = {"number": number, "name": text(name), "size": isize,
                               "layers": layers}
        dup, lnum, lsize, lwaves = LAYER.unpack_from(head, PATCH.size + INSTRUMENT.size)
        facts["layer"] = {"duplicate": dup, "number": lnum, "size": lsize, "waveforms": lwaves}
        out = []
        at = FIRST_WAVE
        for i in range(waves):
            f.seek(at)
            raw = f.read(WAVE.size)
            if len(raw) < WAVE.size:
                break
            values = list(WAVE.unpack(raw))
            values[0] = text(values[0])
            values[11] = list(values[11])
            values[12] = list(values[12])
            w = dict(zip(WAVE_FIELDS, values))
            out.append({"number": i + 1, "header_offset": at, "data_offset": at + WAVE.size,
                        "data_inside": at + WAVE.size + w["size"] <= size, "raw": w})
            at += WAVE.size + w["size"]
        facts["waveforms"] = out
    return facts


def patches(paths):
    for p in paths:
        if os.path.isdir(p):
            for root, dirs, files in os.walk(p):
                dirs.sort()
                for name in sorted(files):
                    if name.lower().endswith(".pat"):
                        yield os.path.join(root, name)
        else:
            yield p


def main():
    start = time.perf_counter()
    out = sys.stdout
    count = 0
    for path in patches(sys.argv[1:]):
        out.write(json.dumps(read(path)) + "\n")
        count += 1
    out.flush()
    print(count, time.perf_counter() - start, file=sys.stderr)


if __name__ == "__main__":
    main()
