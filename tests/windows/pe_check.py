#!/usr/bin/env python3
"""Checks of a shipped Windows binary, read straight from its PE headers.

  pe_check.py shipped FILE VERSION DEBUG_FILE
      no .debug_* section and no symbol table; a .gnu_debuglink naming
      DEBUG_FILE by its base name with its CRC-32, and DEBUG_FILE holds the
      DWARF; a VERSIONINFO whose fixed and string versions are VERSION, with
      product, description, copyright and the file's own name; a .exe is
      large-address-aware and terminal-server aware, has the command's
      manifest and an icon, a .dll has no manifest; all ask for Windows 6.0
      (operating system and subsystem versions) and carry a build id (a
      CodeView entry in the debug directory); the copyright names a year
  pe_check.py describe FILE
      the FileDescription of FILE's version resource

Exit status 0 when the checks hold; the reasons otherwise on stderr.
"""
import os
import re
import struct
import sys
import xml.etree.ElementTree as ElementTree
import zlib

RT_VERSION = 16
RT_MANIFEST = 24
RT_GROUP_ICON = 14
IMAGE_DLLCHARACTERISTICS_TERMINAL_SERVER_AWARE = 0x8000
IMAGE_DIRECTORY_ENTRY_DEBUG = 6
IMAGE_DEBUG_TYPE_CODEVIEW = 2
IMAGE_FILE_LARGE_ADDRESS_AWARE = 0x0020
IMAGE_DIRECTORY_ENTRY_RESOURCE = 2


class PeError(Exception):
    pass


class Pe:
    def __init__(self, path):
        with open(path, "rb") as f:
            self.data = f.read()
        data = self.data
        if data[:2] != b"MZ":
            raise PeError(f"{path}: not an MZ file")
        (pe,) = struct.unpack_from("<I", data, 0x3C)
        if data[pe:pe + 4] != b"PE\0\0":
            raise PeError(f"{path}: no PE signature")
        (self.machine, sections, _, self.symbol_table, self.symbol_count, optional_size,
         self.characteristics) = struct.unpack_from("<HHIIIHH", data, pe + 4)
        optional = pe + 24
        (magic,) = struct.unpack_from("<H", data, optional)
        if magic != 0x10B:
            raise PeError(f"{path}: not PE32 (magic {magic:#x})")
        self.os_version, self.subsystem_version = (
            struct.unpack_from("<HH", data, optional + 40), struct.unpack_from("<HH", data, optional + 48))
        (self.dll_characteristics,) = struct.unpack_from("<H", data, optional + 70)
        (directory_count,) = struct.unpack_from("<I", data, optional + 92)
        self.directories = [struct.unpack_from("<II", data, optional + 96 + 8 * i) for i in range(directory_count)]
        strings = self.symbol_table + 18 * self.symbol_count if self.symbol_table else None
        self.sections = []
        table = optional + optional_size
        for i in range(sections):
            raw_name, virtual_size, rva, raw_size, raw_offset = struct.unpack_from("<8sIIII", data, table + 40 * i)
            name = raw_name.rstrip(b"\0").decode("latin-1")
            if name.startswith("/") and strings is not None:  # a long name, in the COFF string table
                start = strings + int(name[1:])
                name = data[start:data.index(b"\0", start)].decode("latin-1")
            self.sections.append((name, rva, max(virtual_size, raw_size), raw_offset, raw_size))

    def section(self, name):
        for found, _, _, offset, size in self.sections:
            if found == name:
                return self.data[offset:offset + size]
        return None

    def at_rva(self, rva, size):
        for _, start, length, offset, raw_size in self.sections:
            if start <= rva < start + length and rva - start + size <= raw_size:
                return self.data[offset + rva - start:offset + rva - start + size]
        raise PeError(f"address {rva:#x} lies in no section")

    def build_id(self):
        """The GUID and age of the CodeView entry of the debug directory, or None."""
        if len(self.directories) <= IMAGE_DIRECTORY_ENTRY_DEBUG:
            return None
        rva, size = self.directories[IMAGE_DIRECTORY_ENTRY_DEBUG]
        if not rva:
            return None
        table = self.at_rva(rva, size)
        for offset in range(0, size - 27, 28):
            kind, data_size, data_rva = struct.unpack_from("<III", table, offset + 12)
            if kind == IMAGE_DEBUG_TYPE_CODEVIEW and data_size >= 24:
                entry = self.at_rva(data_rva, 24)
                if entry[:4] == b"RSDS":
                    return entry[4:24].hex()
        return None

    def resources(self):
        """{type: {name: bytes}} of the first language of each resource."""
        rva, size = self.directories[IMAGE_DIRECTORY_ENTRY_RESOURCE]
        if not rva:
            return {}
        tree = self.at_rva(rva, size)

        def entries(offset):
            named, numbered = struct.unpack_from("<HH", tree, offset + 12)
            for i in range(named + numbered):
                key, value = struct.unpack_from("<II", tree, offset + 16 + 8 * i)
                yield key, value

        found = {}
        for kind, names in entries(0):
            for name, languages in entries(names & 0x7FFFFFFF):
                for _, leaf in entries(languages & 0x7FFFFFFF):
                    data_rva, data_size = struct.unpack_from("<II", tree, leaf)
                    found.setdefault(kind, {}).setdefault(name, self.at_rva(data_rva, data_size))
        return found


def version_info(block):
    """VS_VERSIONINFO -> (file version, product version, {string: value})."""
    def node(offset):
        length, value_length, kind = struct.unpack_from("<HHH", block, offset)
        end = offset + length
        key_start = offset + 6
        key_end = key_start
        while block[key_end:key_end + 2] != b"\0\0":
            key_end += 2
        key = block[key_start:key_end].decode("utf-16-le")
        value_start = (key_end + 2 + 3) & ~3
        value_bytes = value_length * 2 if kind == 1 else value_length
        value = block[value_start:value_start + value_bytes]
        children = []
        child = (value_start + value_bytes + 3) & ~3
        while child < end:
            children.append(node(child))
            (child_length,) = struct.unpack_from("<H", block, child)
            if child_length == 0:
                break
            child = (child + child_length + 3) & ~3
        return key, kind, value, children

    key, _, fixed, children = node(0)
    if key != "VS_VERSION_INFO" or len(fixed) < 52:
        raise PeError("no VS_VERSION_INFO")
    signature, _, file_ms, file_ls, product_ms, product_ls = struct.unpack_from("<IIIIII", fixed)
    if signature != 0xFEEF04BD:
        raise PeError("bad VS_FIXEDFILEINFO signature")

    def dotted(ms, ls):
        return f"{ms >> 16}.{ms & 0xFFFF}.{ls >> 16}.{ls & 0xFFFF}"

    strings = {}
    for child_key, _, _, tables in children:
        if child_key == "StringFileInfo":
            for _, _, _, entries in tables:
                for name, _, value, _ in entries:
                    strings[name] = value.decode("utf-16-le").rstrip("\0")
    return dotted(file_ms, file_ls), dotted(product_ms, product_ls), strings


def manifest_settings(text):
    """{local tag name: text} of every element of the manifest."""
    root = ElementTree.fromstring(text)
    settings = {}
    for element in root.iter():
        tag = element.tag.rsplit("}", 1)[-1]
        settings[tag] = (element.text or "").strip()
        if tag == "requestedExecutionLevel":
            settings[tag] = element.get("level")
    return settings


def crc32_of(path):
    with open(path, "rb") as f:
        return zlib.crc32(f.read()) & 0xFFFFFFFF


def shipped(path, version, debug_file):
    problems = []
    pe = Pe(path)
    name = os.path.basename(path)
    dwarf = [section[0] for section in pe.sections if section[0].startswith(".debug")]
    if dwarf:
        problems.append(f"debug sections {dwarf}")
    if pe.symbol_count:
        problems.append(f"{pe.symbol_count} COFF symbols")

    link = pe.section(".gnu_debuglink")
    if link is None:
        problems.append("no .gnu_debuglink")
    else:
        end = link.index(b"\0")
        linked = link[:end].decode()
        (crc,) = struct.unpack_from("<I", link, (end + 4) & ~3)
        if linked != os.path.basename(debug_file):
            problems.append(f"debug link names {linked!r}")
        elif crc != crc32_of(debug_file):
            problems.append(f"debug link CRC {crc:#010x} is not that of {debug_file}")
        if not any(s[0] == ".debug_info" for s in Pe(debug_file).sections):
            problems.append(f"{debug_file} holds no .debug_info")

    resources = pe.resources()
    versions = list(resources.get(RT_VERSION, {}).values())
    expected = version + ".0" * (3 - version.count("."))
    if len(versions) != 1:
        problems.append(f"{len(versions)} version resources")
    else:
        file_version, product_version, strings = version_info(versions[0])
        if (file_version, product_version) != (expected, expected):
            problems.append(f"fixed versions {file_version}, {product_version}, expected {expected}")
        for key in ("FileVersion", "ProductVersion"):
            if strings.get(key) != version:
                problems.append(f"{key} {strings.get(key)!r}, expected {version!r}")
        if strings.get("OriginalFilename", "").lower() != name.lower():
            problems.append(f"OriginalFilename {strings.get('OriginalFilename')!r}")
        for key in ("ProductName", "FileDescription", "LegalCopyright", "CompanyName"):
            if not strings.get(key):
                problems.append(f"no {key}")
        if not re.search(r"\b(19|20)\d\d\b", strings.get("LegalCopyright", "")):
            problems.append(f"LegalCopyright {strings.get('LegalCopyright')!r} names no year")
        print(f"{name}: {file_version} {strings.get('FileDescription')!r} {strings.get('LegalCopyright')!r}")

    if pe.os_version != (6, 0) or pe.subsystem_version != (6, 0):
        problems.append(f"operating system version {pe.os_version}, subsystem {pe.subsystem_version}, expected 6.0")
    if not pe.build_id():
        problems.append("no build id")

    manifests = resources.get(RT_MANIFEST, {})
    large = bool(pe.characteristics & IMAGE_FILE_LARGE_ADDRESS_AWARE)
    if name.lower().endswith(".exe"):
        if not large:
            problems.append("not large-address-aware")
        if not pe.dll_characteristics & IMAGE_DLLCHARACTERISTICS_TERMINAL_SERVER_AWARE:
            problems.append("not terminal-server aware")
        if not resources.get(RT_GROUP_ICON):
            problems.append("no icon")
        if list(manifests) != [1]:
            problems.append(f"manifest resources {sorted(manifests)}, expected [1]")
        else:
            settings = manifest_settings(manifests[1])
            wanted = {"requestedExecutionLevel": "asInvoker", "longPathAware": "true", "activeCodePage": "UTF-8"}
            for key, value in wanted.items():
                if settings.get(key) != value:
                    problems.append(f"manifest {key} {settings.get(key)!r}, expected {value!r}")
    elif manifests:
        problems.append("a DLL with a manifest: it would not keep its host's code page")

    for problem in problems:
        print(f"pe_check: {path}: {problem}", file=sys.stderr)
    return not problems


def main(argv):
    try:
        if len(argv) == 5 and argv[1] == "shipped":
            return 0 if shipped(argv[2], argv[3], argv[4]) else 1
        if len(argv) == 3 and argv[1] == "describe":
            versions = list(Pe(argv[2]).resources().get(RT_VERSION, {}).values())
            print(version_info(versions[0])[2].get("FileDescription", "") if versions else "")
            return 0
    except (PeError, OSError, struct.error, ValueError, ElementTree.ParseError) as error:
        print(f"pe_check: {error}", file=sys.stderr)
        return 1
    print(__doc__, file=sys.stderr)
    return 2


if __name__ == "__main__":
    sys.exit(main(sys.argv))
