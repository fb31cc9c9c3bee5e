"""The user's PATH for the installer's tests, as .reg files: values longer
than a Windows command line (wine reg add) can carry.

  reg_value.py make LENGTH              a PATH of LENGTH characters, made of
                                        plausible entries, on standard output
  reg_value.py write TYPE VALUE OUT     OUT: a .reg file that sets
                                        HKCU\\Environment's Path (TYPE REG_SZ
                                        or REG_EXPAND_SZ, VALUE a file)
  reg_value.py read EXPORTED            Path in a file of reg export: "absent"
                                        or "TYPE VALUE"
"""
import re
import sys

KEY = r"HKEY_CURRENT_USER\Environment"


def make(length):
    entries, n, total = [], 0, 0
    while total < length:
        entry = rf"C:\Users\someone\Tools\package-{n:05d}\bin"
        entries.append(entry)
        total += len(entry) + (1 if n else 0)
        n += 1
    value = ";".join(entries)[:length]
    # No entry ends in a lone ";" or a stray backslash at the cut.
    return value[:-1] + "x" if value.endswith((";", "\\")) else value


def write(kind, value, out):
    if kind == "REG_SZ":
        escaped = value.replace("\\", "\\\\").replace('"', '\\"')
        data = f'"{escaped}"'
    elif kind == "REG_EXPAND_SZ":
        data = "hex(2):" + ",".join(f"{b:02x}" for b in (value + "\0").encode("utf-16-le"))
    else:
        sys.exit(f"unknown type {kind}")
    text = f'Windows Registry Editor Version 5.00\r\n\r\n[{KEY}]\r\n"Path"={data}\r\n'
    with open(out, "wb") as f:
        f.write(b"\xff\xfe" + text.encode("utf-16-le"))


def read(exported):
    raw = open(exported, "rb").read()
    text = raw.decode("utf-16") if raw[:2] in (b"\xff\xfe", b"\xfe\xff") else raw.decode("utf-8")
    text = re.sub(r"\\\r?\n\s*", "", text)  # continued hex lines
    for line in text.splitlines():
        if not line.lower().startswith('"path"='):
            continue
        data = line[len('"path"='):]
        if data.startswith('"'):
            return "REG_SZ " + re.sub(r'\\(.)', r"\1", data[1:-1])
        if data.startswith("hex(2):"):
            value = bytes(int(b, 16) for b in data[7:].split(",") if b).decode("utf-16-le")
            return "REG_EXPAND_SZ " + value.rstrip("\0")
        return "OTHER " + data
    return "absent"


if __name__ == "__main__":
    command = sys.argv[1]
    if command == "make":
        sys.stdout.write(make(int(sys.argv[2])))
    elif command == "write":
        write(sys.argv[2], open(sys.argv[3], encoding="utf-8").read(), sys.argv[4])
    elif command == "read":
        sys.stdout.write(read(sys.argv[2]))
    else:
        sys.exit(__doc__)
