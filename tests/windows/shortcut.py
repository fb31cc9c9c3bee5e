#!/usr/bin/env python3
"""What a Windows shortcut (.lnk, the shell link format) starts.

  shortcut.py FILE

prints one line each: target, arguments, folder (where it starts), icon
(location,index), show (the window's show command: 1 normal, 3 maximised,
7 minimised).
"""
import struct
import sys

HAS_ID_LIST, HAS_LINK_INFO, IS_UNICODE = 0x1, 0x2, 0x80
# The optional strings, in the order the file holds them.
STRINGS = [(0x4, "name"), (0x8, "relative"), (0x10, "folder"), (0x20, "arguments"), (0x40, "icon")]


def c_string(data, at):
    return data[at:data.index(b"\0", at)].decode("cp1252")


def read(path):
    data = open(path, "rb").read()
    if len(data) < 0x4C or struct.unpack_from("<I", data, 0)[0] != 0x4C:
        sys.exit(f"{path}: not a shell link")
    flags, = struct.unpack_from("<I", data, 0x14)
    icon_index, show = struct.unpack_from("<iI", data, 0x38)
    at = 0x4C
    if flags & HAS_ID_LIST:
        at += 2 + struct.unpack_from("<H", data, at)[0]
    target = ""
    if flags & HAS_LINK_INFO:
        size, header, info_flags, _, base, _, suffix = struct.unpack_from("<7I", data, at)
        if info_flags & 1:  # a local path: its base and suffix
            target = c_string(data, at + base) + c_string(data, at + suffix)
        at += size
    fields = {}
    for flag, name in STRINGS:
        if flags & flag:
            count, = struct.unpack_from("<H", data, at)
            at += 2
            width = 2 if flags & IS_UNICODE else 1
            raw = data[at:at + count * width]
            # Counted, yet some writers (Wine) count a NUL at the end too.
            fields[name] = raw.decode("utf-16-le" if width == 2 else "cp1252").rstrip("\0")
            at += count * width
    return {"target": target, "arguments": fields.get("arguments", ""), "folder": fields.get("folder", ""),
            "icon": f"{fields.get('icon', '')},{icon_index}", "show": str(show)}


if __name__ == "__main__":
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    for key, value in read(sys.argv[1]).items():
        print(f"{key}: {value}")
