#!/usr/bin/env python3
"""Every waveform of every patch in the given folders to a WAV file, as the batch rip does it:
16-bit waveforms as 16-bit signed samples, 8-bit ones as 8-bit unsigned, the rate capped at
44,100, a pad byte after odd-sized data. The yardstick a plain script sets for the rip benchmark.

usage: rip_wav.py OUTDIR FOLDER...   (one output folder per input folder, named after it)
Prints the number of files written and the seconds the conversion took, the interpreter's own
start-up left out.
"""
import os
import struct
import sys
import time
import wave

HEADER = 129 + 63 + 47  # patch, instrument and layer headers before the first wave header
WAVE_HEADER = 96


FLIP = bytes((b + 0x80) & 0xFF for b in range(256))  # adds 0x80 to a byte, modulo 256


def convert(data, mode):
    """The WAV data of a waveform and its bytes per sample."""
    sixteen, unsigned = mode & 1, mode & 2
    if sixteen:
        out = bytearray(data)
        if len(out) & 1:  # a half sample: its missing high byte reads as zero
            out.append(0)
        if unsigned:  # + 0x8000 to each little-endian word: the high byte gets 0x80
            out[1::2] = out[1::2].translate(FLIP)
        return bytes(out), 2
    out = bytes(data) if unsigned else data.translate(FLIP)
    if len(data) & 1:
        out += b"\x00" if unsigned else b"\x80"
    return out, 1


def rip(path, outdir):
    with open(path, "rb") as f:
        patch = f.read()
    if patch[:12] != b"GF1PATCH110\0":
        return 0
    (waves,) = struct.unpack_from("<H", patch, 85)
    stem = os.path.splitext(os.path.basename(path))[0].upper()
    at = HEADER
    for n in range(waves):
        size, _, _, rate = struct.unpack_from("<IIIH", patch, at + 8)
        mode = patch[at + 55]
        data = patch[at + WAVE_HEADER : at + WAVE_HEADER + size]
        if len(data) != size:
            raise SystemExit(f"{path}: waveform {n + 1} runs past the end of the file")
        frames, width = convert(data, mode)
        with wave.open(os.path.join(outdir, f"{stem}{n:X}.WAV"), "wb") as w:
            w.setnchannels(1)
            w.setsampwidth(width)
            w.setframerate(min(rate, 44100))
            w.writeframesraw(frames)
        at += WAVE_HEADER + size
    return waves


def main():
    start = time.perf_counter()
    outdir, folders = sys.argv[1], sys.argv[2:]
    total = 0
    for folder in folders:
        dest = os.path.join(outdir, os.path.basename(folder.rstrip("/")).upper())
        os.makedirs(dest, exist_ok=True)
        for name in sorted(os.listdir(folder)):
            path = os.path.join(folder, name)
            if name.upper().endswith(".PAT") and os.path.isfile(path) and os.path.getsize(path) > 335:
                total += rip(path, dest)
    print(total, time.perf_counter() - start)


if __name__ == "__main__":
    main()
