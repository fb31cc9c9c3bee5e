#!/usr/bin/env python3
"""End-to-end rips, timed as whole processes against ffmpeg and a plain read.

    rip_bench.py [--build DIR] [--disc DIR] [--runs N] [--flac-runs N] [--only NAME,...]
                 [--info-discs DIR,...]

Authors a 3 GB disc once (make_bench_disc.sh, cached in BUILD/bench-disc),
then runs each case's commands side by side: in every round each command
runs once, in an order that rotates from round to round, so that a busy
moment of a shared machine falls on all of them alike. Reported per command:
the median wall time with its spread (lowest to highest) and the peak
resident memory; per comparison, the median of the per-round ratios with
their spread. The page cache is warmed first: this times the work, not the
disc drive. Outputs are checked against ffmpeg's (bytes for a stream copy,
decoded samples otherwise) before any time counts.

The kestrin command runs as a user runs it: it fixes the library's trace
switch itself (KESTRIN_TRACE=0 unless a trace is asked for). The engine,
a library host like any other, runs twice: with KESTRIN_TRACE=0 and without
it, where every trace line looks the switch up in an empty store.

The eta case rips every stream of the batch title with --progress json
and holds the time left each event says at 10 %, 50 % and 90 % of the run
against the time the run then really took to its end: the error of the
ETA, as a share of the time that was left.

The info case times `kestrin info` against `lsdvd -x` on the bench disc and
on each disc of --info-discs (the suite's sample discs, say: a listing's cost
is mostly per title, not per gigabyte), and `kestrin --version` against the
same `lsdvd -x`: the part of the ratio that is the command's own start and
end, which no work saved in the listing wins back.
"""
import argparse
import hashlib
import json
import os
import platform
import re
import shutil
import statistics
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))

# The disc's streams as the kestrin command numbers them (IFO order) and as
# ffmpeg does (order in the program stream); make_bench_disc.sh fixes both,
# and the checks below catch a mismatch.
AC3_51 = (1, 0)
LPCM = (3, 2)
# Every stream a copy can take as it is: (kestrin's number, ffmpeg's, extension).
COPIES = ((1, 0, "ac3"), (5, 1, "ac3"), (2, 3, "mp2"), (4, 4, "dts"))

TARGETS = {
    "batch flac / one after another": 0.35,
    "batch flac / one ffmpeg, -map each": 0.6,
    "batch wav / one after another": 0.35,
    "batch wav / one ffmpeg, -map each": 0.6,
    "engine / cat": 1.5,
    "rip .ac3 / cat": 1.2,
    "info / lsdvd -x": 1.5,
    "rip .ac3 / ffmpeg": 0.8,
    "rip .wav / ffmpeg": 0.8,
    "rip .flac / ffmpeg": 1.0,
    "copies / ffmpeg": 0.6,
    "engine copies / ffmpeg": 0.6,
}
MEMORY_TARGETS_MIB = {"engine": 16, "kestrin": 40}
# Bytes a rip reads from the title's VOB files against the title's own.
VOB_READ_TARGET = 1.02
# Each codec of the disc (kestrin's number) and the rips whose reads count.
VOB_READ_STREAMS = (("AC-3 5.1", 1), ("MPEG audio", 2), ("LPCM", 3), ("DTS", 4))


MEASURE = None  # bench_measure: times one process and reads its peak memory


def run(argv, env=None):
    """Runs one process to its end: (seconds, peak RSS in MiB, exit status).

    The command's own output is dropped; bench_measure reports on the last line
    of standard error (bench/measure.c)."""
    proc = subprocess.run([MEASURE, *argv], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
    lines = proc.stderr.strip().splitlines()
    if proc.returncode != 0 or not lines:
        return 0.0, 0.0, 127
    seconds, kib, status = lines[-1].split()
    return float(seconds), int(kib) / 1024.0, int(status)


# One read call in strace's log (-f -y): the process, the file, the bytes; a
# call that another thread interrupted comes in two lines.
READ_CALL = re.compile(r"^(\d+)\s+(?:(?:read|pread64|readv|preadv2?)\(\d+<([^>]*)>.*\)\s+=\s+(-?\d+)"
                       r"|(?:read|pread64|readv|preadv2?)\(\d+<([^>]*)>.*<unfinished \.\.\.>"
                       r"|<\.\.\. \w+ resumed>.*=\s+(-?\d+))")


def vob_bytes_read(argv, env):
    """Runs argv under strace: the bytes its read calls got from VOB files."""
    with tempfile.NamedTemporaryFile(prefix="kestrin-strace-", suffix=".log", delete=False) as log:
        path = log.name
    try:
        proc = subprocess.run(["strace", "-f", "-qq", "-y", "-e", "trace=read,pread64,readv,preadv,preadv2",
                               "-e", "signal=none", "-o", path, *argv], env=env, stdout=subprocess.DEVNULL,
                              stderr=subprocess.PIPE, text=True)
        if proc.returncode != 0:
            sys.exit(f"rip_bench: {' '.join(argv)} failed: {proc.stderr.strip()}")
        total, pending = 0, {}
        with open(path, errors="replace") as f:
            for line in f:
                m = READ_CALL.match(line)
                if not m:
                    continue
                if m.group(2) is not None:
                    name, got = m.group(2), int(m.group(3))
                elif m.group(4) is not None:
                    pending[m.group(1)] = m.group(4)
                    continue
                else:
                    name, got = pending.pop(m.group(1), ""), int(m.group(5))
                if name.upper().endswith(".VOB") and got > 0:
                    total += got
        return total
    finally:
        os.remove(path)


def decoded_md5(path, extra=()):
    out = subprocess.run(["ffmpeg", "-nostdin", "-v", "error", "-i", path, *extra, "-f", "md5", "-"],
                         capture_output=True, text=True)
    return out.stdout.strip() if out.returncode == 0 else None


def file_md5(path):
    h = hashlib.md5()
    with open(path, "rb") as f:
        for block in iter(lambda: f.read(1 << 20), b""):
            h.update(block)
    return h.hexdigest()


def bits_of(path):
    out = subprocess.run(["ffprobe", "-v", "error", "-select_streams", "a:0", "-show_entries",
                          "stream=bits_per_raw_sample,sample_fmt", "-of", "json", path],
                         capture_output=True, text=True)
    stream = json.loads(out.stdout or "{}").get("streams", [{}])[0]
    try:
        return int(stream.get("bits_per_raw_sample", 0))
    except ValueError:
        return 0


def cpu_model():
    try:
        with open("/proc/cpuinfo") as f:
            for line in f:
                if line.startswith("model name"):
                    return line.split(":", 1)[1].strip()
    except OSError:
        pass
    return platform.machine()


class Command:
    """output: the file (or list of files) the command writes, removed before each run."""

    def __init__(self, name, argv, env=None, output=None):
        self.name, self.argv, self.env, self.output = name, argv, env, output
        self.seconds, self.rss = [], []
        self.memory_target = None  # MiB, in place of the kind's target

    def outputs(self):
        return [] if not self.output else [self.output] if isinstance(self.output, str) else self.output

    def once(self):
        for path in self.outputs():
            if os.path.exists(path):
                os.remove(path)
        seconds, rss, status = run(self.argv, self.env)
        if status != 0:
            sys.exit(f"rip_bench: {self.name} failed ({status}): {' '.join(self.argv)}")
        self.seconds.append(seconds)
        self.rss.append(rss)


def rounds(commands, count):
    for r in range(count):
        shift = r % len(commands)
        for command in commands[shift:] + commands[:shift]:
            command.once()


def spread(values, fmt="{:.3f}"):
    return f"{fmt.format(statistics.median(values))} ({fmt.format(min(values))}-{fmt.format(max(values))})"


def report(title, commands, ratios):
    print(f"\n{title}")
    for c in commands:
        print(f"  {c.name:<34} {spread(c.seconds)} s   peak {max(c.rss):6.1f} MiB")
    for label, a, b in ratios:
        per_round = [x / y for x, y in zip(a.seconds, b.seconds)]
        target = TARGETS.get(label)
        verdict = ""
        if target is not None:
            verdict = f"  target <= {target:.2f}: {'met' if statistics.median(per_round) <= target else 'MISSED'}"
        print(f"  {label:<34} {spread(per_round, '{:.2f}')}{verdict}")
    for c in commands:
        limits = [limit for key, limit in MEMORY_TARGETS_MIB.items() if c.name.startswith(key)]
        for limit in [c.memory_target or limit for limit in limits]:
            print(f"  peak memory {c.name:<22} {max(c.rss):6.1f} MiB  target <= {limit} MiB: "
                  f"{'met' if max(c.rss) <= limit else 'MISSED'}")


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--build", default=os.environ.get("BUILD_DIR", os.path.join(HERE, "..", "..", "build")))
    parser.add_argument("--disc")
    parser.add_argument("--work", help="folder for outputs and intermediates (default: a temporary one)")
    parser.add_argument("--runs", type=int, default=7)
    parser.add_argument("--flac-runs", type=int, default=3)
    parser.add_argument("--only", default="pass,reads,info,engine,ac3,copies,wav,flac,batch,eta")
    parser.add_argument("--batch-title", type=int, default=1, help="the title --all-audio rips in the batch case")
    parser.add_argument("--info-discs", default="",
                        help="more disc folders for the info case, comma-separated (e.g. build/discs/multi5)")
    args = parser.parse_args()

    build = os.path.abspath(args.build)
    disc = os.path.abspath(args.disc or os.path.join(build, "bench-disc"))
    kestrin = os.path.join(build, "cli", "kestrin")
    engine = os.path.join(build, "bench", "rip", "rip_engine")
    global MEASURE
    MEASURE = os.path.join(build, "bench", "bench_measure")
    for tool in (kestrin, engine, MEASURE):
        if not os.access(tool, os.X_OK):
            sys.exit(f"rip_bench: {tool} is missing; build first")
    # A disc given is read as it is, never authored over.
    if not args.disc and subprocess.run([os.path.join(HERE, "make_bench_disc.sh"), disc]).returncode != 0:
        sys.exit("rip_bench: could not author the bench disc")
    listing = json.loads(subprocess.run([kestrin, "info", "--json", disc], capture_output=True, text=True).stdout)
    batch_title = next(t for t in listing["titles"] if t["number"] == args.batch_title)
    vts = f"VTS_{batch_title['title_set']:02d}_" if args.batch_title != 1 else "VTS_01_"
    vobs = sorted(os.path.join(disc, "VIDEO_TS", n) for n in os.listdir(os.path.join(disc, "VIDEO_TS"))
                  if n.upper().startswith(vts) and n.upper().endswith(".VOB") and not n.upper().endswith("_0.VOB"))
    concat = "concat:" + "|".join(vobs)
    size_gb = sum(os.path.getsize(v) for v in vobs) / 1e9

    work = tempfile.mkdtemp(prefix="kestrin-rip-bench-", dir=args.work)
    store = os.path.join(work, "empty-store")
    os.mkdir(store)
    # The intermediate file goes beside the outputs, as on a one-disk machine.
    base_env = dict(os.environ, TMPDIR=work, KESTRIN_REGISTRY=store)
    base_env.pop("KESTRIN_TRACE", None)
    fixed_env = dict(base_env, KESTRIN_TRACE="0")
    # The command sets KESTRIN_TRACE for the library from its own options.
    command_env = base_env
    out = lambda name: os.path.join(work, name)
    only = set(args.only.split(","))

    print(f"machine: {platform.node()}, {cpu_model()}, "
          f"{os.cpu_count()} CPUs, {platform.system()} {platform.release()}; "
          f"load {os.getloadavg()[0]:.1f}")
    print(f"disc: {len(vobs)} VOB parts, {size_gb:.2f} GB, page cache warm; {args.runs} rounds "
          f"({args.flac_runs} for FLAC); medians (lowest-highest)")

    cat = Command("cat VOBs >/dev/null", ["sh", "-c", 'cat "$@" >/dev/null', "cat", *vobs])
    cat.once()  # warms the page cache
    cat.seconds, cat.rss = [], []

    def kestrin_rip(name, audio, dest, env, extra=()):
        return Command(name, [kestrin, "rip", "--title", "1", "--audio", str(audio), *extra, "-o", out(dest), disc],
                       env, out(dest))

    def ffmpeg(name, index, dest, extra=()):
        return Command(name, ["ffmpeg", "-nostdin", "-v", "error", "-y", "-i", concat, "-map", f"0:a:{index}",
                              *extra, out(dest)], None, out(dest))

    try:
        if "pass" in only:
            # Bytes, not seconds: the same in every run, so one run of each.
            def bytes_read(audio, dest):
                proc = subprocess.run([engine, disc, "1", audio, out(dest)], env=fixed_env, capture_output=True,
                                      text=True)
                words = proc.stdout.split()
                if proc.returncode != 0 or len(words) != 2 or words[0] != "read":
                    sys.exit(f"rip_bench: rip_engine {audio} failed: {proc.stderr.strip()}")
                return int(words[1])
            one, every = bytes_read(str(AC3_51[0]), "one.tmp"), bytes_read("all", "all.tmp")
            ratio = every / one
            print(f"\nBytes read: every stream of the title in one pass against one stream")
            print(f"  one stream   {one / 1e6:10.1f} MB\n  all streams  {every / 1e6:10.1f} MB")
            print(f"  {'all streams / one stream (bytes)':<34} {ratio:.3f}  target <= 1.05: "
                  f"{'met' if ratio <= 1.05 else 'MISSED'}")

        if "reads" in only:
            # Bytes again, counted by strace on the title's VOB files alone:
            # a rip reads the title once, whatever its cuts need (chapter
            # marks and split files cut at each chapter, LPCM on the
            # title's sample grid).
            if not shutil.which("strace"):
                sys.exit("rip_bench: the reads case needs strace")
            title_bytes = sum(os.path.getsize(v) for v in vobs)
            cases = []
            for name, number in VOB_READ_STREAMS:
                cases.append((f"{name} to .flac, chapter marks", ["--audio", str(number), "-o", out(f"r{number}.flac")]))
            for name, number in VOB_READ_STREAMS[0], VOB_READ_STREAMS[2]:
                cases.append((f"{name}, chapters 2-3 to .wav",
                              ["--audio", str(number), "--chapters", "2-3", "-o", out(f"c{number}.wav")]))
                cases.append((f"{name}, split chapters .wav",
                              ["--audio", str(number), "--split-chapters", "-o", out(f"s{number}/x.wav")]))
            cases.append(("every stream to .flac (batch)", ["--all-audio", "-o", out("batch-reads/x.flac")]))
            print(f"\nBytes read from the title's VOB files (strace), against its {title_bytes / 1e6:.1f} MB")
            for label, extra in cases:
                got = vob_bytes_read([kestrin, "rip", "-q", "--title", "1", *extra, disc], command_env)
                ratio = got / title_bytes
                print(f"  {label:<40} {got / 1e6:10.1f} MB  {ratio:.3f}  target <= {VOB_READ_TARGET:.2f}: "
                      f"{'met' if ratio <= VOB_READ_TARGET else 'MISSED'}")

        if "info" in only:
            for listed in [disc] + [os.path.abspath(d) for d in args.info_discs.split(",") if d]:
                info = Command("kestrin info", [kestrin, "info", listed], command_env)
                start = Command("kestrin --version", [kestrin, "--version"], command_env)
                lsdvd = Command("lsdvd -x", ["lsdvd", "-x", listed])
                # Whole processes of a few milliseconds: many rounds, so
                # that the median holds on a busy machine.
                rounds([info, start, lsdvd], args.runs * 6)
                report(f"Start-up: the disc's titles and streams ({os.path.basename(listed)})", [info, start, lsdvd],
                       [("info / lsdvd -x", info, lsdvd), ("--version / lsdvd -x", start, lsdvd)])

        if "engine" in only:
            fixed = Command("engine, KESTRIN_TRACE=0", [engine, disc, "1", str(AC3_51[0]), out("engine.tmp")],
                            fixed_env, out("engine.ac3"))
            store_read = Command("engine, store read per line", fixed.argv, base_env, out("engine.ac3"))
            rounds([fixed, store_read, cat], args.runs)
            report("Extraction engine alone (AC-3 5.1 of the whole title, 168 MB)", [fixed, store_read, cat],
                   [("engine / cat", fixed, cat), ("engine (store read) / cat", store_read, cat)])

        if "ac3" in only:
            fixed = kestrin_rip("kestrin -o x.ac3", AC3_51[0], "k.ac3", command_env)
            ff = ffmpeg("ffmpeg -c copy", AC3_51[1], "f.ac3", ["-c", "copy"])
            fixed.once(), ff.once()
            if file_md5(fixed.output) != file_md5(ff.output):
                sys.exit("rip_bench: the .ac3 rip differs from ffmpeg's stream copy")
            fixed.seconds, fixed.rss, ff.seconds, ff.rss = [], [], [], []
            rounds([fixed, ff, cat], args.runs)
            report("AC-3 5.1 stream copy to .ac3", [fixed, ff, cat],
                   [("rip .ac3 / ffmpeg", fixed, ff), ("rip .ac3 / cat", fixed, cat)])

        if "copies" in only:
            # Every stream a copy takes as it is, each in its own codec's
            # file: the command needs a run per format (-o names it), and
            # each stream is a pass of its own; the engine's extraction
            # with targets takes them all in one pass; ffmpeg copies them
            # in one process.
            runs, kestrin_outputs = [], []
            for ext in dict.fromkeys(c[2] for c in COPIES):
                numbers = [c[0] for c in COPIES if c[2] == ext]
                runs.append([kestrin, "rip", "--title", "1", "--audio", ",".join(map(str, numbers)), "-o",
                             out(f"k.{ext}"), disc])
                lang = lambda n: {1: "eng", 2: "ger", 4: "spa", 5: "jpn"}[n]
                kestrin_outputs += ([out(f"k-t01-a{n}-{lang(n)}.{ext}") for n in numbers] if len(numbers) > 1
                                    else [out(f"k.{ext}")])
            script = " && ".join(" ".join(f"'{a}'" for a in r) for r in runs)
            command = Command("kestrin, one run per format", ["sh", "-c", script], command_env, kestrin_outputs)
            engine_outputs = [out(f"e-a{c[0]}.{c[2]}") for c in COPIES]
            one_pass = Command("engine, one pass with targets", [engine, disc, "1", "copies", out("e")], fixed_env,
                               engine_outputs)
            ff_argv = ["ffmpeg", "-nostdin", "-v", "error", "-y", "-i", concat]
            ff_outputs = []
            for k, f, ext in COPIES:
                ff_outputs.append(out(f"f-a{k}.{ext}"))
                ff_argv += ["-map", f"0:a:{f}", "-c", "copy", ff_outputs[-1]]
            ff = Command("ffmpeg -c copy, the same maps", ff_argv, None, ff_outputs)
            command.once(), one_pass.once(), ff.once()
            for ours in (kestrin_outputs, engine_outputs):
                for mine, theirs in zip(ours, ff_outputs):
                    if file_md5(mine) != file_md5(theirs):
                        sys.exit(f"rip_bench: {mine} differs from ffmpeg's stream copy {theirs}")
            for c in (command, one_pass, ff):
                c.seconds, c.rss = [], []
            rounds([command, one_pass, ff, cat], args.runs)
            report(f"Stream copies of {len(COPIES)} streams (AC-3 5.1, AC-3 2.0, MPEG audio, DTS), each to its own file",
                   [command, one_pass, ff, cat],
                   [("copies / ffmpeg", command, ff), ("engine copies / ffmpeg", one_pass, ff),
                    ("copies / cat", command, cat)])

        if "wav" in only:
            fixed = kestrin_rip("kestrin -o x.wav", LPCM[0], "k.wav", command_env)
            ff = ffmpeg("ffmpeg (pcm_s16le)", LPCM[1], "f.wav")
            fixed.once(), ff.once()
            if decoded_md5(fixed.output) != decoded_md5(ff.output):
                sys.exit("rip_bench: the LPCM rip's samples differ from ffmpeg's")
            fixed.seconds, fixed.rss, ff.seconds, ff.rss = [], [], [], []
            rounds([fixed, ff], args.runs)
            report("LPCM 16-bit stereo to .wav", [fixed, ff], [("rip .wav / ffmpeg", fixed, ff)])

        if "flac" in only:
            fixed = kestrin_rip("kestrin -o x.flac", AC3_51[0], "k.flac", command_env)
            fixed.once()
            # Like for like: ffmpeg writes the depth kestrin wrote.
            bits = bits_of(fixed.output)
            depth = ["-sample_fmt", "s16"] if bits <= 16 else ["-sample_fmt", "s32", "-bits_per_raw_sample", str(bits)]
            ff = ffmpeg(f"ffmpeg {' '.join(depth)}", AC3_51[1], "f.flac", depth)
            ff.once()
            samples = ["-c:a", "pcm_s16le" if bits <= 16 else "pcm_s32le"]
            if decoded_md5(fixed.output, samples) != decoded_md5(ff.output, samples):
                print("  note: the FLAC rip's samples differ from ffmpeg's")
            fixed.seconds, fixed.rss, ff.seconds, ff.rss = [], [], [], []
            rounds([fixed, ff], args.flac_runs)
            report(f"AC-3 5.1 decoded to .flac, {bits if bits else 16} bits", [fixed, ff],
                   [("rip .flac / ffmpeg", fixed, ff)])
        if "batch" in only:
            # Every stream of a title in one run, against the same streams
            # ripped one after another and one ffmpeg with a -map for each.
            streams = len(batch_title["audio"])
            for ext in ("flac", "wav"):
                folder = out(f"batch-{ext}")
                batch = Command(f"kestrin --all-audio .{ext}",
                                ["sh", "-c", f'rm -rf "$0" && exec "$@"', folder, kestrin, "rip", "--title",
                                 str(args.batch_title), "--all-audio", "-q", "-o", os.path.join(folder, f"x.{ext}"),
                                 disc], command_env)
                # A batch may hold one converter per worker.
                batch.memory_target = 40 + 6 * min(os.cpu_count() or 1, streams)
                singles = " && ".join(
                    f'"$0" rip --title {args.batch_title} --audio {a} -q -o "$1/s{a}.{ext}" "$2"'
                    for a in range(1, streams + 1))
                sequential = Command(f"{streams} kestrin rips in turn", ["sh", "-c", f'rm -rf "$1" && {singles}',
                                                                          kestrin, out(f"seq-{ext}"), disc],
                                     command_env)
                maps = []
                for a in range(streams):
                    maps += ["-map", f"0:a:{a}", out(f"ff{a}.{ext}")]
                ff = Command(f"ffmpeg, {streams} x -map", ["ffmpeg", "-nostdin", "-v", "error", "-y", "-i", concat,
                                                           *maps])
                rounds([batch, sequential, ff], args.flac_runs)
                report(f"Every stream of title {args.batch_title} ({streams}) to .{ext}, {os.cpu_count()} CPUs",
                       [batch, sequential, ff],
                       [(f"batch {ext} / one after another", batch, sequential),
                        (f"batch {ext} / one ffmpeg, -map each", batch, ff)])
        if "eta" in only:
            eta_case(kestrin, disc, args.batch_title, out("eta"), command_env, args.flac_runs)
    finally:
        shutil.rmtree(work, ignore_errors=True)


def eta_case(kestrin, disc, title, folder, env, runs):
    """The ETA's error at 10, 50 and 90 % of a long rip, in whole runs."""
    import time
    errors = {10: [], 50: [], 90: []}
    for _ in range(runs):
        shutil.rmtree(folder, ignore_errors=True)
        start = time.monotonic()
        process = subprocess.Popen([kestrin, "rip", "--title", str(title), "--all-audio", "--progress", "json",
                                    "-o", os.path.join(folder, "x.flac"), disc], env=env,
                                   stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
        said = {}
        for line in process.stderr:
            try:
                event = json.loads(line)
            except ValueError:
                continue
            for mark in errors:
                if mark not in said and event.get("percent", 0) >= mark and event.get("seconds_left") is not None:
                    said[mark] = (time.monotonic() - start, event["seconds_left"])
        process.wait()
        total = time.monotonic() - start
        if process.returncode != 0:
            print(f"  note: the eta rip failed ({process.returncode})")
            return
        for mark, (at, left) in said.items():
            actual = total - at
            errors[mark].append((left - actual) / actual if actual > 0 else 0.0)
    print(f"\nETA of every stream of title {title} to .flac ({runs} runs): said time left against the real one")
    for mark, values in errors.items():
        if values:
            print(f"  at {mark:2d} %: error {statistics.median(values) * 100:+.0f} % "
                  f"({min(values) * 100:+.0f} to {max(values) * 100:+.0f} %)")


if __name__ == "__main__":
    main()
