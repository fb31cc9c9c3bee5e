// The converter's functions, as the library, the command and the tests call
// them. On Linux the converter, and with it FFmpeg's dependency tree, is
// loaded by its soname on first use, so that what converts nothing (a scan,
// `kestrin info`) never pays for loading it; on Windows they are Kestrin.dll's
// imports of Corvane.dll.
#pragma once

#include <corvane/checksum.h>
#include <corvane/corvane.h>

#include <cstdint>

namespace converter_library {

struct Functions {
    uint32_t(CORVANE_CDECL* audioConvert)(const char*, const char*, void*, CorvaneProgressFn, uint32_t);
    uint32_t(CORVANE_CDECL* audioConvertChapters)(CorvaneChapterJob*, CorvaneProgressFn, uint32_t);
    uint32_t(CORVANE_CALL* audioStop)(void);
    uint32_t(CORVANE_CALL* audioPause)(void);
    uint32_t(CORVANE_CALL* audioReStart)(void);
    uint32_t(CORVANE_CDECL* checksumFile)(const char*, CorvaneChecksum*);
    // Conversions side by side, each with a control of the caller's.
    CorvaneControl*(CORVANE_CDECL* controlCreate)(void);
    void(CORVANE_CDECL* controlStop)(CorvaneControl*);
    void(CORVANE_CDECL* controlPause)(CorvaneControl*);
    void(CORVANE_CDECL* controlRestart)(CorvaneControl*);
    void(CORVANE_CDECL* controlDestroy)(CorvaneControl*);
    uint32_t(CORVANE_CDECL* audioConvertControlled)(const char*, const char*, void*, CorvanePercentFn, void*, uint32_t,
                                                    CorvaneControl*);
    const char*(CORVANE_CDECL* libraryVersions)(void);
    uint32_t(CORVANE_CDECL* audioConvertChaptersControlled)(CorvaneChapterJob*, CorvanePercentFn, void*, uint32_t,
                                                            CorvaneControl*);
    uint32_t(CORVANE_CDECL* fileSha256)(const char*, uint8_t*);
    uint32_t(CORVANE_CDECL* flacHeaderMd5)(const char*, uint8_t*);
};

// The converter's functions, loaded on the first call (once per process,
// from any thread); null when the converter cannot be loaded or lacks one of
// them.
const Functions* Load();

// The same, without loading it: null while no call has loaded it. The
// control functions use this, since with no converter loaded no conversion
// can be running.
const Functions* Loaded();

// The one way this build reaches the converter, which Load calls once: its
// imports (converter_imported.cpp) or loading it (converter_loaded.cpp),
// as the build chooses. Null when it cannot be reached.
const Functions* Reach();

}  // namespace converter_library
