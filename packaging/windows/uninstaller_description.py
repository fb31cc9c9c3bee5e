"""Gives the uninstaller its own description: NSIS writes the installer's
version resource into both. Run by makensis (!uninstfinalize) on the
uninstaller before it is stored in the installer.

  uninstaller_description.py FILE INSTALLER_TEXT UNINSTALLER_TEXT

The two texts have the same length, so the resource keeps its layout. The
integrity check's CRC is then made again as the NSIS stub checks it: over
the file from byte 512 up to the CRC, which follows the data that the first
header (at a multiple of 512 bytes) announces.
"""
import struct
import sys
import zlib

FIRST_HEADER_MAGIC = struct.pack("<I", 0xDEADBEEF) + b"NullsoftInst"


def with_new_crc(data):
    for start in range(0, len(data) - 28, 512):
        if data[start + 4:start + 20] == FIRST_HEADER_MAGIC:
            (following,) = struct.unpack_from("<I", data, start + 24)
            end = start + following - 4
            crc = zlib.crc32(data[512:end]) & 0xFFFFFFFF
            return data[:end] + struct.pack("<I", crc) + data[end + 4:]
    sys.exit("no NSIS first header")

path, old, new = sys.argv[1:4]
if len(old) != len(new):
    sys.exit("the descriptions differ in length")
data = open(path, "rb").read()
old_bytes, new_bytes = old.encode("utf-16-le") + b"\0\0", new.encode("utf-16-le") + b"\0\0"
if data.count(old_bytes) != 1:
    sys.exit(f"{path}: {data.count(old_bytes)} copies of {old!r}")
open(path, "wb").write(with_new_crc(data.replace(old_bytes, new_bytes)))
