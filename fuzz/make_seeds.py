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


def is_nav_pack(s):
    return s[0:4] == b"\x00\x00\x01\xba" and s[14:18] == b"\x00\x00\x01\xbb" and s[38:42] == b"\x00\x00\x01\xbf"


def chapter_times(root, out):
    # The titles in the target's order (its discs, then their usable titles),
    # each with its navigation packs' first bytes as they are.
    patch = 72
    index = 0
    for profile in ("ntsc43", "pal169", "split3", "shortchap"):
        if not os.path.exists(os.path.join(root, profile, "manifest.json")):
            continue
        with open(os.path.join(root, profile, "manifest.json")) as f:
            manifest = json.load(f)
        runs = {}
        for title in manifest["titles"]:
            if title.get("discard"):
                continue
            vts = title["title_set"]
            if vts not in runs:
                data = b""
                for part in range(1, 10):
                    path = os.path.join(root, profile, "VIDEO_TS", "VTS_%02d_%d.VOB" % (vts, part))
                    if not os.path.exists(path):
                        break
                    with open(path, "rb") as f:
                        data += f.read()
                runs[vts] = data
            data = runs[vts]
            packs = b""
            for sector in range(title["first_sector"], title["last_sector"] + 1):
                s = data[sector * SECTOR:(sector + 1) * SECTOR]
                if len(s) == SECTOR and is_nav_pack(s):
                    packs += s[:patch]
            write(out, "chapter_times_fuzz", "%s-title%d" % (profile, title["title"]), bytes([index, 0x93]) + packs)
            index += 1


def udf(root, out):
    # Each image's structure sectors (those before its first IFO that hold
    # anything), as the target reads them.
    for index, name in enumerate(("ntsc43/disc.iso", "pal169/lower.iso")):
        path = os.path.join(root, name)
        if not os.path.exists(path):
            continue
        seed = bytes([index])
        with open(path, "rb") as f:
            while True:
                s = f.read(SECTOR)
                if len(s) < SECTOR or s[:9] == b"DVDVIDEO-":
                    break
                if any(s):
                    seed += s[:512]
        write(out, "udf_fuzz", name.replace("/", "-"), seed)


RIP_LOG = """kestrin-rip-log: 1
program: kestrin 0.2.0
library: libdvdread 6.1.3
library: libavcodec 59.37.100
source-kind: image
source-path: /discs/odd\\\\name\\nwith break.iso
source-label: THE_LONG_NIGHT
ifo-md5: VIDEO_TS.IFO 0f343b0931126a20f133d67c2b018a3b
option: rip
option: --split-chapters
option: tab\\there
status: stopped
file: The Long Night/01 Intro.flac
title: 1
chapters: 1-3
stream: 2
codec: ac3
mode: encode
samples: 4194304
sample-rate: 48000
seconds: 87.381
md5: 8d777f385d3dfec8815d20f7496026dc
crc32: 3610a686
damaged: 1200-1215 85.120-85.600
skipped: 1300-1301 86.010-86.050
damaged-sectors: 12
warning: the title's audio ends 2.1 s before its video
file: /abs/02 Song\\x01.flac
title: 2
chapters: 0-0
stream: 1
codec: lpcm
mode: copy
samples: 0
sample-rate: 96000
md5: 00000000000000000000000000000000
crc32: 00000000
kept: already complete
end
"""


def rip_log(root, out):
    write(out, "rip_log_fuzz", "whole", RIP_LOG.encode())
    write(out, "rip_log_fuzz", "crlf-comments", ("# made by hand\r\nlater-fact: 1\r\n" + RIP_LOG).replace("\n", "\r\n").encode())
    write(out, "rip_log_fuzz", "cut-short", RIP_LOG[:-4].encode())


def chapter_names(root, out):
    names = {
        "plain": b"Intro\nThe Long Night\n\nFinale\n",
        "bom-crlf-tabs": b"\xef\xbb\xbfOuverture\r\n\tAria\t\r\n  spaced  \r\n",
        "utf8": "Çà et là\nНочь\n夜の歌\n\U0001f3b5 notes\n".encode(),
        "controls": b"bell\x07\nnul\x00inside\nc1\xc2\x85here\ndel\x7f\n",
        "not-utf8": b"good\nbad \xff\xfe\noverlong \xc0\xaf\nsurrogate \xed\xa0\x80\n",
    }
    for name, data in names.items():
        write(out, "chapter_names_fuzz", name, data)


def flac_header(root, out):
    # FLAC files the converter's encoder and ffmpeg write, cut after their
    # headers' first blocks.
    for profile in profiles(root)[:2]:
        with open(os.path.join(root, profile, "manifest.json")) as f:
            manifest = json.load(f)
        title = manifest["titles"][0]
        source = os.path.join(root, profile, title["source"])
        target = os.path.join(out, "flac-%s.flac" % profile)
        args = ["ffmpeg", "-nostdin", "-v", "error", "-y", "-i", source, "-map", title["audio"][0]["source_stream"],
                "-t", "0.2", "-c:a", "flac", target]
        if subprocess.call(args) != 0:
            continue
        with open(target, "rb") as f:
            data = f.read(8192)
        os.remove(target)
        write(out, "flac_header_fuzz", profile, data)
        # The same header with its MD5 unset.
        write(out, "flac_header_fuzz", profile + "-no-md5", data[:26] + bytes(16) + data[42:])


def name_fields(root, out):
    patterns = [
        "{disc}/t{title}-a{audio}-{lang}.flac",
        "{artist}/{album}/{disc}-t{title}.flac",
        "{disc}/{chapter:02} {chapter_name}.flac",
        "{title:1}-{track:3}-{tracks}-{language}-{codec}-{chapters}.wav",
        "{album_artist} - {date} - {genre}/{title_number}.mp3",
        "{unknown}/{disc",
    ]
    for profile in profiles(root)[:3]:
        with open(os.path.join(root, profile, "manifest.json")) as f:
            manifest = json.load(f)
        title = manifest["titles"][0]
        audio = title["audio"][0]
        values = [profile.upper(), audio.get("language", "eng") or "", audio["codec"], "Chapter 1", "Artist/Name",
                  "..", "CON", "2024", "Genre\x01"]
        for n, pattern in enumerate(patterns):
            seed = pattern.encode() + b"\0" + b"".join(v.encode() + b"\0" for v in values)
            seed += bytes([title["title"], 1, 1, len(title["chapters"]), n & 3])
            write(out, "name_fields_fuzz", "%s-%d" % (profile, n), seed)


def disc_list(root, out):
    # Trees like a shelf of the sample discs: disc folders (VIDEO_TS in any
    # case), images, folders inside disc folders, links.
    def entry(kind, parent, name):
        return bytes([kind, parent, len(name) - 1]) + name.encode()
    folders = profiles(root)
    seed = b""
    for n, profile in enumerate(folders[:4]):
        seed += entry(0, 0, profile)                        # folder n + 1
    for n in range(min(4, len(folders))):
        seed += entry(0, n + 1, "VIDEO_TS" if n % 2 == 0 else "video_ts")
    seed += entry(1, 0, "disc.iso") + entry(1, 1, "lower.ISO") + entry(2, 0, "link") + entry(3, 2, "gone.iso")
    write(out, "disc_list_fuzz", "shelf", seed)
    write(out, "disc_list_fuzz", "nested", entry(0, 0, "a") + entry(0, 1, "b") + entry(0, 2, "VIDEO_TS") +
          entry(1, 1, "x.iso") + entry(2, 2, "loop"))
    write(out, "disc_list_fuzz", "no-disc", entry(0, 0, "empty") + entry(1, 1, "notes.txt"))


def main():
    root, out = sys.argv[1], sys.argv[2]
    for make in (pump, scan, walk, wav, probe, chapter_times, udf, rip_log, chapter_names, flac_header, name_fields,
                 disc_list):
        make(root, out)


if __name__ == "__main__":
    main()
