#!/usr/bin/env python3
"""One long stream to FLAC on 1, 2, 4 and all cores, against ffmpeg and flac.

    segmented_flac_bench.py [--build DIR] [--minutes N] [--runs N] [--cores 1,2,4,all]

Makes a 5.1 AC-3 stream (one encoded minute repeated: AC-3 frames stand
alone) and its 24-bit WAV decode once, then for each core count runs, as
whole processes pinned to that many cores with taskset, in an order that
rotates from round to round:
  - the converter (corvane_convert_one: one AudioConvert, AC-3 to 24-bit FLAC),
  - `ffmpeg -i x.ac3 -c:a flac` (the same decode and the same 24-bit FLAC),
  - `flac` on the decoded WAV (encoding alone, at its default level).
Reported: each command's median wall time with its spread and peak memory,
and the medians of the per-round ratios with their spread. Before any time
counts, the converter's file on every core count must equal, byte for byte,
its file on one core (one encoder), and decode to the samples ffmpeg's
FLAC decodes to.
"""
import argparse
import hashlib
import os
import platform
import shutil
import statistics
import subprocess
import sys
import tempfile

TARGET_4_CORES = 0.5  # the converter against ffmpeg on 4 cores (moonshot 0.3)
TONES = ("0.4*sin(2*PI*440*t)+0.002*random(0)|0.4*sin(2*PI*550*t)+0.002*random(1)|"
         "0.3*sin(2*PI*660*t)+0.002*random(2)|0.2*sin(2*PI*60*t)+0.002*random(3)|"
         "0.3*sin(2*PI*770*t)+0.002*random(4)|0.3*sin(2*PI*880*t)+0.002*random(5)")


def measure(measure_tool, argv):
    """(seconds, peak MiB) of one whole process; bench/measure.c reports on stderr."""
    proc = subprocess.run([measure_tool, *argv], stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
    seconds, kib, status = proc.stderr.strip().splitlines()[-1].split()
    if int(status) != 0:
        sys.exit("failed: " + " ".join(argv))
    return float(seconds), int(kib) / 1024.0


def md5_of(path):
    digest = hashlib.md5()
    with open(path, "rb") as f:
        for block in iter(lambda: f.read(1 << 20), b""):
            digest.update(block)
    return digest.hexdigest()


def decoded_md5(path):
    out = subprocess.run(["ffmpeg", "-nostdin", "-v", "error", "-i", path, "-f", "md5", "-"],
                         capture_output=True, text=True, check=True)
    return out.stdout.strip()


def spread(values):
    return "%.2f (%.2f-%.2f)" % (statistics.median(values), min(values), max(values))


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", default="build")
    parser.add_argument("--minutes", type=int, default=26)
    parser.add_argument("--runs", type=int, default=3)
    parser.add_argument("--cores", default="1,2,4,all")
    args = parser.parse_args()
    measure_tool = os.path.join(args.build, "bench", "bench_measure")
    convert = os.path.join(args.build, "bench", "corvane", "corvane_convert_one")
    available = len(os.sched_getaffinity(0))
    counts = [available if c == "all" else int(c) for c in args.cores.split(",")]
    counts = [c for c in counts if c <= available]

    work = tempfile.mkdtemp(prefix="segmented-flac-bench-")
    try:
        chunk = os.path.join(work, "chunk.ac3")
        source = os.path.join(work, "long.ac3")
        wav = os.path.join(work, "long.wav")
        subprocess.run(["ffmpeg", "-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i",
                        "aevalsrc=%s:s=48000:d=60:c=5.1(side)" % TONES, "-c:a", "ac3", "-b:a", "448k",
                        "-f", "ac3", chunk], check=True)
        with open(chunk, "rb") as f:
            minute = f.read()
        with open(source, "wb") as f:
            for _ in range(args.minutes):
                f.write(minute)
        subprocess.run(["ffmpeg", "-nostdin", "-v", "error", "-y", "-i", source, "-c:a", "pcm_s24le", wav],
                       check=True)
        print("%d-minute 5.1 AC-3 stream, %.1f MB; its WAV %.1f MB; %s, %d cores usable, load %.1f" %
              (args.minutes, os.path.getsize(source) / 1e6, os.path.getsize(wav) / 1e6, platform.platform(),
               available, os.getloadavg()[0]))

        def out(name):
            path = os.path.join(work, name)
            if os.path.exists(path):
                os.remove(path)
            return path

        # The bytes of one encoder, and the samples ffmpeg's own FLAC holds.
        reference = out("one-core.flac")
        subprocess.run(["taskset", "-c", "0", convert, source, reference], check=True)
        reference_md5 = md5_of(reference)
        ffmpeg_flac = out("ffmpeg.flac")
        subprocess.run(["ffmpeg", "-nostdin", "-v", "error", "-y", "-i", source, "-c:a", "flac", ffmpeg_flac],
                       check=True)
        if decoded_md5(reference) != decoded_md5(ffmpeg_flac):
            sys.exit("the converter's FLAC does not decode to ffmpeg's samples")

        print("| cores | converter | ffmpeg -c:a flac | flac (encode only) | converter / ffmpeg | converter / flac "
              "| peak MiB (converter, ffmpeg, flac) |")
        print("|---|---|---|---|---|---|---|")
        for cores in counts:
            pin = ["taskset", "-c", "0-%d" % (cores - 1)]
            commands = {
                "converter": lambda: pin + [convert, source, out("ours.flac")],
                "ffmpeg": lambda: pin + ["ffmpeg", "-nostdin", "-v", "error", "-y", "-i", source, "-c:a", "flac",
                                         out("theirs.flac")],
                "flac": lambda: pin + ["flac", "-s", "-f", "-o", out("flac.flac"), wav],
            }
            subprocess.run(commands["converter"](), check=True)
            if md5_of(os.path.join(work, "ours.flac")) != reference_md5:
                sys.exit("on %d cores the file differs from one encoder's" % cores)
            names = list(commands)
            times = {n: [] for n in names}
            peaks = {n: 0.0 for n in names}
            for round_ in range(args.runs):
                order = names[round_ % len(names):] + names[:round_ % len(names)]
                for name in order:
                    seconds, peak = measure(measure_tool, commands[name]())
                    times[name].append(seconds)
                    peaks[name] = max(peaks[name], peak)
            vs_ffmpeg = [a / b for a, b in zip(times["converter"], times["ffmpeg"])]
            vs_flac = [a / b for a, b in zip(times["converter"], times["flac"])]
            print("| %d | %s s | %s s | %s s | %s | %s | %.0f, %.0f, %.0f |" %
                  (cores, spread(times["converter"]), spread(times["ffmpeg"]), spread(times["flac"]),
                   spread(vs_ffmpeg), spread(vs_flac), peaks["converter"], peaks["ffmpeg"], peaks["flac"]))
            if cores == 4:
                ratio = statistics.median(vs_ffmpeg)
                print("4 cores: converter / ffmpeg %.2f (target <= %.1f: %s)" %
                      (ratio, TARGET_4_CORES, "met" if ratio <= TARGET_4_CORES else "MISSED"))
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
