#!/usr/bin/env python3
"""Seed corpora for the fuzz targets, made from the sample discs.

Usage: make_seeds.py DISC_ROOT OUT   (writes OUT/<target>/...)
"""
import json
import os
import struct
import subprocess
import sys

SECTOR = 2048


def profiles(root):
    return sorted(p for p in os.listdir(root) if os.path.exists(os.path.join(root, p, "manifest.json")))


def write(out, target, name, data):
    folder = os.path.join(out, target)
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, name), "wb") as f:
        f.write(data)


def vobs(root, profile):
    folder = os.path.join(root, profile, "VIDEO_TS")
    return sorted(os.path.join(folder, n) for n in os.listdir(folder) if n.upper().endswith(".VOB") and not n.upper().endswith("_0.VOB"))


def private_packets(data):
    """(sub-stream id, 7 header bytes, audio) of every private-stream-1 packet."""
    for at in range(0, len(data) - SECTOR + 1, SECTOR):
        s = data[at:at + SECTOR]
        if s[0:4] != b"\x00\x00\x01\xba" or s[14:18] != b"\x00\x00\x01\xbd":
            continue
        p = 14 + 9 + s[22]
        end = min(SECTOR, 14 + 6 + (s[18] << 8 | s[19]))
        if p + 7 < end:
            yield s[p], s[p:p + 7], s[p + 7:end]


def pump(root, out):
    # (selector, what it picks): AC-3, DTS, LPCM and MPEG audio of stream 0.
    selectors = {"ac3": 0, "dts": 1, "lpcm": 2, "mp2": 4}
    for profile in profiles(root):
        for vob in vobs(root, profile)[:1]:
            with open(vob, "rb") as f:
                data = f.read()
            sectors = len(data) // SECTOR
            for i, start in enumerate((0, sectors // 3, 2 * sectors // 3)):
                piece = data[start * SECTOR:(start + 24) * SECTOR]
                for codec, selector in selectors.items():
                    write(out, "pump_fuzz", "%s-%d-%s" % (profile, i, codec), bytes([selector]) + piece)


def scan(root, out):
    names = ["VIDEO_TS", "VTS_01_0", "VTS_02_0"]
    for profile in profiles(root):
        for index, name in enumerate(names):
            for backup, ext in ((0, "IFO"), (1, "BUP")):
                path = os.path.join(root, profile, "VIDEO_TS", "%s.%s" % (name, ext))
                if os.path.exists(path):
                    with open(path, "rb") as f:
                        write(out, "scan_fuzz", "%s-%s.%s" % (profile, name, ext), bytes([index + 3 * backup]) + f.read())


def walk(root, out):
    for profile in profiles(root):
        with open(os.path.join(root, profile, "manifest.json")) as f:
            manifest = json.load(f)
        sets = {s["title_set"]: s for s in manifest["title_sets"]}
        for title in manifest["titles"]:
            parts = sets[title["title_set"]]["vob_parts"]
            seed = struct.pack("<BB", title["title_set"], len(parts))
            seed += b"".join(struct.pack("<I", 0x80000000 | p["sectors"] * SECTOR) for p in parts)
            seed += struct.pack("<II", title["first_sector"], title["last_sector"] + 1)
            chapters = title["chapters"][:8]
            seed += struct.pack("<B", len(chapters))
            for c in chapters:
                seed += struct.pack("<IIH", c["first_sector"], c["last_sector"], int(c["seconds"]))
            write(out, "walk_fuzz", "%s-title%d" % (profile, title["title"]), seed)


def wav(root, out):
    for profile in profiles(root):
        for vob in vobs(root, profile)[:1]:
            with open(vob, "rb") as f:
                data = f.read(4 << 20)
            found = {}
            for sub, header, audio in private_packets(data):
                if 0xA0 <= sub <= 0xA7:
                    found.setdefault(sub, []).append(header + struct.pack("<H", len(audio)) + audio)
            for sub, packets in found.items():
                write(out, "wav_fuzz", "%s-%02x" % (profile, sub), b"\x00\x00" + b"".join(packets[:6]))


def probe(root, out):
    # The intermediate files a rip hands the converter, cut short.
    extensions = {"ac3": 0, "dts": 1, "mp2": 2, "wav": 3}
    for profile in profiles(root):
        with open(os.path.join(root, profile, "manifest.json")) as f:
            manifest = json.load(f)
        title = manifest["titles"][0]
        source = os.path.join(root, profile, title["source"])
        for n, audio in enumerate(title["audio"]):
            codec = audio["codec"]
            ext = "wav" if codec == "lpcm" else codec
            if ext not in extensions:
                continue
            target = os.path.join(out, "probe-%s-%d.%s" % (profile, n, ext))
            args = ["ffmpeg", "-nostdin", "-v", "error", "-y", "-i", source, "-map", audio["source_stream"], "-t", "0.3"]
            args += ["-c:a", "pcm_s16le"] if ext == "wav" else ["-c", "copy", "-f", {"ac3": "ac3", "dts": "dts", "mp2": "mp2"}[ext]]
            if subprocess.call(args + [target]) != 0:
                continue
            with open(target, "rb") as f:
                data = f.read()
            os.remove(target)
            write(out, "probe_fuzz", "%s-%d-%s" % (profile, n, ext), bytes([extensions[ext]]) + data)


def main():
    root, out = sys.argv[1], sys.argv[2]
    for make in (pump, scan, walk, wav, probe):
        make(root, out)


if __name__ == "__main__":
    main()
