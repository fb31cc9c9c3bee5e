// How the converter is reached where it is loaded on first use: by its
// soname, so that what converts nothing never loads it, nor FFmpeg with it.
#include "platform/platform.h"
#include "rip/converter_library.h"

namespace converter_library {

namespace {

// The soname, so that the system loader finds the packaged library, and the
// build tree's through the run path the build sets.
constexpr char kConverterSoname[] = "libcorvane.so.0";

template <typename Fn>
bool Resolve(void* library, const char* name, Fn* out) {
    *out = reinterpret_cast<Fn>(platform::FindSymbol(library, name));
    return *out != nullptr;
}

}  // namespace

const Functions* Reach() {
    static Functions functions;
    void* library = platform::LoadSharedLibrary(kConverterSoname);
    if (!library) return nullptr;
    const bool complete = Resolve(library, "AudioConvert", &functions.audioConvert) &&
                          Resolve(library, "AudioConvertChapters", &functions.audioConvertChapters) &&
                          Resolve(library, "AudioStop", &functions.audioStop) &&
                          Resolve(library, "AudioPause", &functions.audioPause) &&
                          Resolve(library, "AudioReStart", &functions.audioReStart) &&
                          Resolve(library, "CorvaneChecksumFile", &functions.checksumFile) &&
                          Resolve(library, "CorvaneControlCreate", &functions.controlCreate) &&
                          Resolve(library, "CorvaneControlStop", &functions.controlStop) &&
                          Resolve(library, "CorvaneControlPause", &functions.controlPause) &&
                          Resolve(library, "CorvaneControlRestart", &functions.controlRestart) &&
                          Resolve(library, "CorvaneControlDestroy", &functions.controlDestroy) &&
                          Resolve(library, "AudioConvertControlled", &functions.audioConvertControlled) &&
                          Resolve(library, "CorvaneLibraryVersions", &functions.libraryVersions) &&
                          Resolve(library, "AudioConvertChaptersControlled", &functions.audioConvertChaptersControlled) &&
                          Resolve(library, "CorvaneFileSha256", &functions.fileSha256) &&
                          Resolve(library, "CorvaneFlacHeaderMd5", &functions.flacHeaderMd5);
    return complete ? &functions : nullptr;
}

}  // namespace converter_library
