#!/usr/bin/env python3
"""A small host of libkestrin through ctypes: opens a disc folder, scans it,
lists its titles and audio streams, and rips the first audio stream of the
longest title into OUT with progress on standard error.

    rip_example.py DISC OUT.flac [LIBRARY]

LIBRARY is the path of libkestrin.so.0; without it the loader's search
path is used. OUT is made absolute first, as the library takes it.

A failed rip is told with its result code's text. That text lives in one
place, kestrin_result_text() of the installed kestrin.h, which is header
only: this example compiles that function into a small helper with the C
compiler (cc) and calls it, rather than keeping a copy of the table. Without
a compiler or the header it prints the code alone.
"""
import ctypes
import os
import shutil
import subprocess
import sys
import tempfile


class PackedTime(ctypes.Structure):
    _fields_ = [("hours", ctypes.c_uint8), ("minutes", ctypes.c_uint8),
                ("seconds", ctypes.c_uint8), ("milliseconds4", ctypes.c_uint8)]

    def total_seconds(self):
        return (self.hours * 60 + self.minutes) * 60 + self.seconds + self.milliseconds4 * 4 / 1000


class TitleInfo(ctypes.Structure):
    _fields_ = [("flag", ctypes.c_uint32), ("index", ctypes.c_uint32), ("vts", ctypes.c_uint32),
                ("duration", PackedTime), ("titleLbaStart", ctypes.c_uint32), ("titleLbaEnd", ctypes.c_uint32),
                ("iChapterCount", ctypes.c_int32), ("chapters", ctypes.c_uint32),
                ("width", ctypes.c_uint32), ("height", ctypes.c_uint32), ("reserved40", ctypes.c_uint8 * 8),
                ("aspectWidth", ctypes.c_uint32), ("aspectHeight", ctypes.c_uint32),
                ("reserved56", ctypes.c_uint8 * 16), ("framePerSecond", ctypes.c_double),
                ("iAudioCount", ctypes.c_int32), ("audioTracks", ctypes.c_uint32),
                ("iSubTitleCount", ctypes.c_int32), ("subTitles", ctypes.c_uint32)]


class AudioTrackInfo(ctypes.Structure):
    _fields_ = [("dwID", ctypes.c_uint32), ("dwSubID", ctypes.c_uint32),
                ("channels", ctypes.c_uint32),  # the channel count - 1
                ("sampleRate", ctypes.c_uint32), ("bitsPerSample", ctypes.c_uint32), ("codec", ctypes.c_uint32),
                ("reserved24", ctypes.c_uint8 * 4), ("lang", ctypes.c_char * 1024),
                ("lang_sample", ctypes.c_char * 1024), ("iso", ctypes.c_char * 104)]


assert ctypes.sizeof(TitleInfo) == 96 and ctypes.sizeof(AudioTrackInfo) == 2180

PROGRESS = ctypes.CFUNCTYPE(ctypes.c_int, ctypes.c_uint32, ctypes.c_void_p, ctypes.c_uint32)


def load(path):
    lib = ctypes.CDLL(path)
    u32, handle = ctypes.c_uint32, ctypes.c_void_p
    lib.Kestrin_OpenFolder.restype = handle
    lib.Kestrin_OpenFolder.argtypes = [ctypes.c_char_p]
    lib.Kestrin_Scan.argtypes = [handle, u32, u32, u32, u32]
    lib.Kestrin_Close.argtypes = [handle]
    lib.Kestrin_GetTitleCount.argtypes = [handle]
    lib.Kestrin_GetTitleInfo.argtypes = [handle, u32, ctypes.POINTER(TitleInfo)]
    lib.Kestrin_GetTitleAudioTracksInfo.argtypes = [handle, u32, ctypes.c_int32, ctypes.POINTER(AudioTrackInfo)]
    lib.Kestrin_VobToAudio.argtypes = [handle, u32, u32, u32, u32, ctypes.c_char_p, ctypes.c_void_p, PROGRESS, u32]
    for name in ("Kestrin_Scan", "Kestrin_Close", "Kestrin_GetTitleCount", "Kestrin_GetTitleInfo",
                 "Kestrin_GetTitleAudioTracksInfo", "Kestrin_VobToAudio"):
        getattr(lib, name).restype = u32
    return lib


def header_folders(library):
    """Where kestrin.h may be: pkg-config's word, then beside the library."""
    folders = []
    try:
        flags = subprocess.run(["pkg-config", "--cflags-only-I", "kestrin"], capture_output=True, text=True)
        folders += [flag[2:] for flag in flags.stdout.split() if flag.startswith("-I")]
    except OSError:
        pass
    if os.path.sep in library:
        libdir = os.path.dirname(os.path.abspath(library))
        folders += [os.path.join(libdir, "..", "..", "include"), os.path.join(libdir, "..", "include")]
    return folders + ["/usr/local/include", "/usr/include"]


def result_text_function(library):
    """kestrin_result_text of the installed header, or None."""
    compiler = shutil.which("cc")
    folder = next((f for f in header_folders(library) if os.path.isfile(os.path.join(f, "kestrin", "kestrin.h"))), None)
    if not compiler or not folder:
        return None
    source = b"#include <kestrin/kestrin.h>\n" \
             b"const char *example_result_text(uint32_t code) { return kestrin_result_text(code); }\n"
    with tempfile.TemporaryDirectory() as work:
        helper = os.path.join(work, "result_text.so")
        built = subprocess.run([compiler, "-shared", "-fPIC", "-x", "c", "-", "-I", folder, "-o", helper],
                               input=source, capture_output=True)
        if built.returncode != 0:
            return None
        function = ctypes.CDLL(helper).example_result_text  # stays mapped after its file goes
    function.restype, function.argtypes = ctypes.c_char_p, [ctypes.c_uint32]
    return lambda code: function(code).decode()


def main(argv):
    if len(argv) not in (3, 4):
        print("usage: rip_example.py DISC OUT.flac [LIBRARY]", file=sys.stderr)
        return 2
    library = argv[3] if len(argv) == 4 else "libkestrin.so.0"
    lib = load(library)
    destination = os.path.abspath(argv[2])
    disc = lib.Kestrin_OpenFolder(argv[1].encode())
    if not disc:
        print("not a DVD-Video folder: " + argv[1], file=sys.stderr)
        return 1
    lib.Kestrin_Scan(disc, 0, 0, 0, 0)
    longest, longest_seconds = 0, -1.0
    for t in range(1, lib.Kestrin_GetTitleCount(disc) + 1):
        info = TitleInfo()
        if not lib.Kestrin_GetTitleInfo(disc, t, ctypes.byref(info)) or not info.flag:
            print("title %d: discarded" % t)
            continue
        seconds = info.duration.total_seconds()
        print("title %d: %.1f s, %d audio streams" % (t, seconds, info.iAudioCount))
        for a in range(1, info.iAudioCount + 1):
            audio = AudioTrackInfo()
            if lib.Kestrin_GetTitleAudioTracksInfo(disc, t, a, ctypes.byref(audio)):
                print("  stream %d: %s, %d channels, %d Hz" % (a, audio.iso.decode(), audio.channels + 1,
                                                               audio.sampleRate))
        if seconds > longest_seconds:
            longest, longest_seconds = t, seconds

    @PROGRESS
    def on_progress(code, record, value):
        if code == 1 and record:
            percent = ctypes.cast(record, ctypes.POINTER(ctypes.c_uint32))[1]
            if percent % 10 == 0:
                print("progress %d%%" % percent, file=sys.stderr)
        return 0

    result = lib.Kestrin_VobToAudio(disc, longest, 0, 0, 1, destination.encode(), None, on_progress, 0) if longest else 1
    lib.Kestrin_Close(disc)
    if result != 0:
        text = result_text_function(library)
        print("rip failed: 0x%08X" % result + (" (%s)" % text(result) if text else ""), file=sys.stderr)
        return 1
    print("ripped title %d to %s" % (longest, destination))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
