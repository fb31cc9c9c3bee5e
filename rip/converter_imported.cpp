// How the converter is reached where the library imports it by name:
// Kestrin.dll names Corvane.dll among its imports, as hosts expect, so its
// functions are there when the library is.
#include "rip/converter_library.h"

namespace converter_library {

namespace {

const Functions kImported{AudioConvert,         AudioConvertChapters,  AudioStop,
                          AudioPause,           AudioReStart,          CorvaneChecksumFile,
                          CorvaneControlCreate, CorvaneControlStop,    CorvaneControlPause,
                          CorvaneControlRestart, CorvaneControlDestroy, AudioConvertControlled,
                          CorvaneLibraryVersions,
                          AudioConvertChaptersControlled, CorvaneFileSha256,  CorvaneFlacHeaderMd5};

}  // namespace

const Functions* Reach() { return &kImported; }

}  // namespace converter_library
