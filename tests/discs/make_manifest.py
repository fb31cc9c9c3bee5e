#!/usr/bin/env python3
"""Derives manifest.json for one authored disc and checks the disc on the way.

How the manifest is derived: the authoring tool reorders audio streams and
moves chapter marks to GOP starts, so nothing is taken from the authoring XML
except what only the author knows (which source each title came from, the
chapter times asked for, whether the title is meant to be discarded). The rest
is measured:
  - disc_layout (libdvdread) gives the video manager's title table order, each
    title's chapters (IFO start times and sector spans), the title set's audio
    and subpicture attributes in IFO order, and for each IFO slot the physical
    stream number s from the program chain's control word;
  - ffprobe on the title's source gives each elementary stream's id; the slot
    is joined to the source stream whose id is the codec's base id plus s
    (AC-3 0x80, DTS 0x88, LPCM 0xA0, MPEG audio 0xC0, subpicture 0x20), and
    the stream's channels, sample rate and bits are the source's own, and
    "ifo" keeps what the IFO declares, as libdvdread decodes it, for tests of
    the cases where the two disagree;
  - every slot's stream, copied out of the title's sectors of the VOB, must
    hash the same as when copied out of the source, which is what makes the
    source a sound oracle for extraction tests;
  - lsdvd must agree on titles, chapter counts, audio formats and languages.
Prints a one-line summary of the disc on stdout.
"""

import argparse
import ast
import json
import os
import subprocess
import sys
import tempfile

SECTOR_BYTES = 2048
MIN_SECTORS = 2048
MIN_SECONDS = 10.0

BASE_STREAM_ID = {"ac3": 0x80, "dts": 0x88, "lpcm": 0xA0, "mp2": 0x1C0}
SUBPICTURE_BASE_ID = 0x20
FFPROBE_CODEC = {"ac3": "ac3", "dts": "dts", "lpcm": "pcm_dvd", "mp2": "mp2"}
LSDVD_FORMAT = {"ac3": "ac3", "dts": "dts", "lpcm": "lpcm", "mp2": "mpeg1"}


class DiscError(Exception):
    pass


def run(command, **kwargs):
    result = subprocess.run(command, capture_output=True, **kwargs)
    if result.returncode != 0:
        message = result.stderr.decode(errors="replace").strip().splitlines()[-5:]
        raise DiscError(f"{command[0]} failed: " + " | ".join(message))
    return result.stdout


def probe_streams(path):
    out = run(["ffprobe", "-v", "error", "-show_streams", "-of", "json", path])
    streams = json.loads(out)["streams"]
    audio = [s for s in streams if s.get("codec_type") == "audio"]
    subtitles = [s for s in streams if s.get("codec_type") == "subtitle"]
    return audio, subtitles


def stream_bits(stream):
    raw = stream.get("bits_per_raw_sample")
    if raw and raw != "N/A":
        return int(raw)
    return {"s16": 16, "s16p": 16, "s32": 32}.get(stream.get("sample_fmt"))


def stream_hashes(path, stream_ids):
    """MD5 of each stream's packets as ffmpeg copies them, by stream id."""
    command = ["ffmpeg", "-nostdin", "-v", "error", "-i", path]
    for stream_id in stream_ids:
        command += ["-map", f"0:i:{stream_id:#x}"]
    command += ["-c", "copy", "-f", "streamhash", "-hash", "md5", "-"]
    lines = run(command).decode().split()
    hashes = [line.split(",")[-1] for line in lines if "MD5=" in line]
    if len(hashes) != len(stream_ids):
        raise DiscError(f"{path}: expected {len(stream_ids)} stream hashes, got {len(hashes)}")
    return hashes


def vob_parts(video_ts, title_set):
    parts = []
    for part in range(1, 10):
        path = os.path.join(video_ts, f"VTS_{title_set:02d}_{part}.VOB")
        if not os.path.exists(path):
            break
        parts.append(path)
    return parts


def copy_sectors(parts, first, last, out_path):
    """Writes sectors first..last of the title set's VOB parts, read as one run."""
    offset, end = first * SECTOR_BYTES, (last + 1) * SECTOR_BYTES
    position = 0
    with open(out_path, "wb") as out:
        for part in parts:
            size = os.path.getsize(part)
            lo, hi = max(offset, position), min(end, position + size)
            if lo < hi:
                with open(part, "rb") as f:
                    f.seek(lo - position)
                    out.write(f.read(hi - lo))
            position += size
    if position < end:
        raise DiscError(f"title sectors {first}..{last} run past the end of the VOB")


def join_audio(disc_title, source_audio, source_name, tones):
    by_id = {int(s["id"], 16): (n, s) for n, s in enumerate(source_audio)}
    joined, used = [], set()
    for slot in disc_title["audio"]:
        codec, s = slot["codec"], slot["s"]
        if s is None:
            raise DiscError(f"title {disc_title['title']}: audio slot {slot['ifo_index']} is not enabled")
        stream_id = BASE_STREAM_ID[codec] + s
        if stream_id not in by_id:
            raise DiscError(f"{source_name} has no stream {stream_id:#x} for audio slot {slot['ifo_index']}")
        index, stream = by_id[stream_id]
        if stream["codec_name"] != FFPROBE_CODEC[codec]:
            raise DiscError(f"{source_name} stream {stream_id:#x} is {stream['codec_name']}, the IFO says {codec}")
        used.add(stream_id)
        entry = {
            "codec": codec,
            "channels": stream["channels"],
            "sample_rate": int(stream["sample_rate"]),
        }
        if codec == "lpcm":
            entry["bits"] = stream_bits(stream)
        entry.update({
            "lang": slot["lang"],
            "s": s,
            "stream_id": f"{stream_id & 0xFF:#04x}",
            "source_stream": f"0:a:{index}",
            "tone_hz": tones[index] if index < len(tones) else None,
            "ifo": {k: slot[k] for k in ("channels", "sample_rate", "bits") if k in slot},
        })
        joined.append(entry)
    unused = set(by_id) - used
    if unused:
        raise DiscError(f"{source_name}: streams {sorted(hex(i) for i in unused)} are in no audio slot")
    return joined


def join_subpictures(disc_title, source_subtitles, source_name):
    by_id = {int(s["id"], 16): n for n, s in enumerate(source_subtitles)}
    joined = []
    for slot in disc_title["subpictures"]:
        s = slot["s"]
        if s is None:
            # A title set declares its subpictures once for all its titles;
            # a title authored without them has the slot switched off.
            continue
        stream_id = SUBPICTURE_BASE_ID + s
        if stream_id not in by_id:
            raise DiscError(f"{source_name} has no subpicture stream {stream_id:#x} for slot {slot['ifo_index']}")
        joined.append({"lang": slot["lang"], "s": s, "stream_id": f"{stream_id:#04x}",
                       "source_stream": f"0:s:{by_id[stream_id]}"})
    return joined


def check_title_shape(title, plan_entry):
    chapters = title["chapters"]
    number = title["title"]
    if title["plays"]:
        # One chapter per source played; its sectors are no single run.
        if len(chapters) != len(title["plays"]):
            raise DiscError(f"title {number}: {len(chapters)} chapters for {len(title['plays'])} plays")
        return
    if len(chapters) != len(plan_entry["chapters_authored"]):
        raise DiscError(f"title {number}: {len(chapters)} chapters, authored {len(plan_entry['chapters_authored'])}")
    sectors = chapters[-1]["last_sector"] - chapters[0]["first_sector"] + 1
    if plan_entry["discard"]:
        if title["seconds"] >= MIN_SECONDS:
            raise DiscError(f"title {number} is meant to be discarded but plays {title['seconds']} s")
        return
    if title["seconds"] < MIN_SECONDS or sectors < MIN_SECTORS:
        raise DiscError(f"title {number} is too small to be kept: {title['seconds']} s, {sectors} sectors")
    if plan_entry.get("short_chapters"):
        return
    for n, chapter in enumerate(chapters[1:], start=2):
        span = chapter["last_sector"] - chapter["first_sector"] + 1
        if span < MIN_SECTORS:
            raise DiscError(f"title {number} chapter {n} spans only {span} sectors")


def check_against_lsdvd(disc, titles):
    out = run(["lsdvd", "-x", "-Oy", disc]).decode(errors="replace")
    start = out.find("lsdvd = ")
    if start < 0:
        raise DiscError("lsdvd printed no description")
    described = ast.literal_eval(out[start + len("lsdvd = "):].strip())
    tracks = described["track"]
    if len(tracks) != len(titles):
        raise DiscError(f"lsdvd sees {len(tracks)} titles, libdvdread {len(titles)}")
    for track, title in zip(tracks, titles):
        seen = [(a["format"].strip(), a["langcode"]) for a in track.get("audio", [])]
        meant = [(LSDVD_FORMAT[a["codec"]], a["lang"]) for a in title["audio"]]
        if len(track.get("chapter", [])) != len(title["chapters"]) or seen != meant:
            raise DiscError(f"lsdvd disagrees on title {title['title']}: {seen} vs {meant}")


def check_extraction(disc, title, scratch):
    """The title's streams cut from the VOB hash as they do in the source."""
    parts = vob_parts(os.path.join(disc, "VIDEO_TS"), title["title_set"])
    cut = os.path.join(scratch, "title.vob")
    copy_sectors(parts, title["first_sector"], title["last_sector"], cut)
    ids = [int(a["stream_id"], 16) | (0x100 if a["codec"] == "mp2" else 0) for a in title["audio"]]
    ids += [int(s["stream_id"], 16) for s in title["subpictures"]]
    source = os.path.join(disc, title["source"])
    if stream_hashes(cut, ids) != stream_hashes(source, ids):
        raise DiscError(f"title {title['title']}: streams in the VOB differ from {title['source']}")
    audio, _ = probe_streams(cut)
    if len(audio) != len(title["audio"]):
        raise DiscError(f"title {title['title']}: ffprobe finds {len(audio)} audio streams in the VOB")
    os.remove(cut)


def describe(args):
    plan = json.load(open(args.plan))
    layout = json.loads(run([args.layout_tool, args.disc]))
    planned = {(t["title_set"], t["vts_ttn"]): t for t in plan["titles"]}
    titles = []
    for disc_title in layout["titles"]:
        key = (disc_title["title_set"], disc_title["vts_ttn"])
        if key not in planned:
            raise DiscError(f"title {disc_title['title']} was not authored: {key}")
        entry = planned.pop(key)
        source_path = os.path.join(args.disc, entry["source"])
        source_audio, source_subtitles = probe_streams(source_path)
        chapters = disc_title["chapters"]
        title = {
            "title": disc_title["title"],
            "title_set": disc_title["title_set"],
            "vts_ttn": disc_title["vts_ttn"],
            "source": entry["source"],
            "discard": entry["discard"],
            "video": disc_title["video"],
            "seconds": disc_title["seconds"],
            "ifo_time": disc_title["ifo_time"],
            "first_sector": chapters[0]["first_sector"],
            "last_sector": chapters[-1]["last_sector"],
            "chapters_authored": entry["chapters_authored"],
            "short_chapters": entry.get("short_chapters", False),
            "plays": entry.get("plays", []),
            "chapters": chapters,
            "audio": join_audio(disc_title, source_audio, entry["source"], entry["tones_hz"]),
            "subpictures": join_subpictures(disc_title, source_subtitles, entry["source"]),
        }
        check_title_shape(title, entry)
        titles.append(title)
    if planned:
        raise DiscError(f"authored titles missing from the disc: {sorted(planned)}")

    check_against_lsdvd(args.disc, titles)
    with tempfile.TemporaryDirectory(dir=args.disc) as scratch:
        for title in titles:
            if not title["plays"]:
                check_extraction(args.disc, title, scratch)

    title_sets = []
    for title_set in layout["title_sets"]:
        parts = vob_parts(os.path.join(args.disc, "VIDEO_TS"), title_set["title_set"])
        title_sets.append({
            "title_set": title_set["title_set"],
            "vob_sectors": title_set["vob_sectors"],
            "vob_parts": [{"file": os.path.basename(p), "sectors": os.path.getsize(p) // SECTOR_BYTES}
                          for p in parts],
        })
    manifest = {"profile": args.name, "title_sets": title_sets, "titles": titles}
    if "vob_cuts" in plan:
        manifest["vob_cuts"] = plan["vob_cuts"]
    with open(os.path.join(args.disc, "manifest.json"), "w") as out:
        json.dump(manifest, out, indent=2)
        out.write("\n")

    size_mb = sum(os.path.getsize(os.path.join(args.disc, "VIDEO_TS", f))
                  for f in os.listdir(os.path.join(args.disc, "VIDEO_TS"))) / 1e6
    shapes = []
    for t in titles:
        audio = "/".join(a["codec"] + ("" if a["codec"] != "lpcm" else str(a["bits"])) for a in t["audio"])
        subs = f" +{len(t['subpictures'])} sub" if t["subpictures"] else ""
        drop = " discard" if t["discard"] else ""
        shapes.append(f"T{t['title']}(vts{t['title_set']} {len(t['chapters'])}ch {t['seconds']:.1f}s {audio}{subs}{drop})")
    parts = sum(len(ts["vob_parts"]) for ts in title_sets)
    print(f"{args.name}: {len(titles)} titles, {len(title_sets)} title sets, {parts} VOB parts, "
          f"{size_mb:.0f} MB: {' '.join(shapes)}")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--layout-tool", required=True)
    parser.add_argument("--disc", required=True)
    parser.add_argument("--name", required=True)
    parser.add_argument("--plan", required=True)
    args = parser.parse_args()
    try:
        describe(args)
    except (DiscError, OSError, ValueError, KeyError) as error:
        print(f"make_manifest: {args.name}: {error}", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
