#!/usr/bin/env python3
"""Linux-side checks of what the Windows build wrote under Wine.

  compare.py records WINDOWS.json LINUX.json     same records; Windows paths
                                                 use "\\" only
  compare.py renamed-disc A.json B.json          the same disc under other
                                                 spellings: same records
  compare.py audio WINDOWS LINUX                 same length, samples within
                                                 2^-9 of full scale
  compare.py exports DLL NAME...                 export table: exactly NAME...
                                                 with ordinals 1..n, in the
                                                 order given
  compare.py imports FILE ALLOWED...             imports only ALLOWED DLLs

Exit status 0 when the check holds; the reason otherwise on stderr.
"""
import json
import re
import subprocess
import sys


def fail(message):
    print(f"compare: {message}", file=sys.stderr)
    sys.exit(1)


def windows_to_unix(text, drives):
    """Z:\\a\\b -> /a/b; other mapped drives and shares (\\\\server\\share)
    by the given table; long paths (\\\\?\\) as their plain form."""
    if text.startswith("\\\\?\\UNC\\"):
        text = "\\\\" + text[8:]
    elif text.startswith("\\\\?\\"):
        text = text[4:]
    if text.startswith("\\\\"):
        for share, base in drives.items():
            if share.startswith("\\\\") and text.lower().startswith(share.lower() + "\\"):
                return base + text[len(share):].replace("\\", "/")
        fail(f"unmapped share in {text!r}")
    if len(text) > 2 and text[1] == ":" and text[2] == "\\":
        if "/" in text:
            fail(f"mixed separators in {text!r}")
        base = drives.get(text[0].upper())
        if base is None:
            fail(f"unmapped drive in {text!r}")
        return base + text[2:].replace("\\", "/")
    return text


def normalise(value, drives, encoding):
    """The host writes each byte above 0x7F as \\u00XX: read the bytes back in
    the side's encoding (Windows: code page 1252; Linux: UTF-8)."""
    if isinstance(value, dict):
        return {key: normalise(item, drives, encoding) for key, item in value.items()}
    if isinstance(value, list):
        return [normalise(item, drives, encoding) for item in value]
    if isinstance(value, str):
        text = value.encode("latin-1").decode(encoding)
        return windows_to_unix(text, drives) if drives is not None else text
    return value


def first_difference(a, b, where="$"):
    if type(a) is not type(b):
        return f"{where}: {a!r} != {b!r}"
    if isinstance(a, dict):
        for key in sorted(set(a) | set(b)):
            if key not in a or key not in b:
                return f"{where}.{key}: only on one side"
            found = first_difference(a[key], b[key], f"{where}.{key}")
            if found:
                return found
        return None
    if isinstance(a, list):
        if len(a) != len(b):
            return f"{where}: {len(a)} items != {len(b)}"
        for i, (x, y) in enumerate(zip(a, b)):
            found = first_difference(x, y, f"{where}[{i}]")
            if found:
                return found
        return None
    return None if a == b else f"{where}: {a!r} != {b!r}"


def records(windows, linux, *mappings):
    drives = {"Z": ""}
    for mapping in mappings:  # X=/unix/folder or \\server\share=/unix/folder
        letter, folder = mapping.split("=", 1)
        drives[letter if letter.startswith("\\\\") else letter.upper()] = folder
    with open(windows) as w, open(linux) as l:
        difference = first_difference(normalise(json.load(w), drives, "cp1252"), normalise(json.load(l), None, "utf-8"))
    if difference:
        fail(f"records differ at {difference}")


def renamed_disc(first, second):
    """Two runs of one disc under other file names: the same records, each VOB
    path naming the same file but for case (its folder aside)."""
    def fold(value):
        if isinstance(value, dict):
            return {key: fold(item) for key, item in value.items()}
        if isinstance(value, list):
            return [fold(item) for item in value]
        if isinstance(value, str) and "\\" in value:
            return value.rsplit("\\", 1)[-1].lower()
        return value
    with open(first) as a, open(second) as b:
        difference = first_difference(fold(json.load(a)), fold(json.load(b)))
    if difference:
        fail(f"records differ at {difference}")


def decode(path):
    raw = subprocess.run(["ffmpeg", "-v", "error", "-i", path, "-f", "f32le", "-acodec", "pcm_f32le", "-"],
                         check=True, capture_output=True).stdout
    import array
    samples = array.array("f")
    samples.frombytes(raw)
    return samples


def audio(windows, linux):
    a, b = decode(windows), decode(linux)
    if len(a) != len(b):
        fail(f"{windows}: {len(a)} samples, Linux {len(b)}")
    worst = max((abs(x - y) for x, y in zip(a, b)), default=0.0)
    if worst > 2.0 ** -9:
        fail(f"{windows}: samples differ by up to {worst:.3g} of full scale")


def objdump(path):
    return subprocess.run(["i686-w64-mingw32-objdump", "-p", path], check=True, capture_output=True,
                          text=True).stdout


def exports(dll, *names):
    text = objdump(dll)
    base = re.search(r"^Ordinal Base\s+(\d+)", text, re.M)
    table = re.search(r"\[Ordinal/Name Pointer\] Table\n((?:\t\[.*\n)*)", text)
    if not base or not table:
        fail(f"{dll}: no export table")
    # The name table is in byte order of the names; ordinals are what
    # hosts that import by number rely on, so compare in their order.
    found = sorted((int(m.group(1)) + int(base.group(1)), m.group(2))
                   for m in re.finditer(r"\[\s*(\d+)\]\s+(\S+)", table.group(1)))
    expected = [(i + 1, name) for i, name in enumerate(names)]
    if found != expected:
        fail(f"{dll}: exports {found}, expected {expected}")
    count = re.search(r"Number in:\n\s+Export Address Table\s+([0-9a-f]+)", text)
    if not count or int(count.group(1), 16) != len(names):
        fail(f"{dll}: the address table does not hold {len(names)} entries")


def imports(path, *allowed):
    found = re.findall(r"DLL Name: (\S+)", objdump(path))
    extra = sorted({name for name in found if name.lower() not in {a.lower() for a in allowed}})
    if extra:
        fail(f"{path} imports {extra}")
    print(f"{path.rsplit('/', 1)[-1]}: imports {', '.join(sorted(set(found)))}")


if __name__ == "__main__":
    commands = {"records": records, "renamed-disc": renamed_disc, "audio": audio, "exports": exports,
                "imports": imports}
    if len(sys.argv) < 2 or sys.argv[1] not in commands:
        fail(__doc__)
    commands[sys.argv[1]](*sys.argv[2:])
