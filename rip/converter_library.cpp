#include "rip/converter_library.h"

#include <atomic>
#include <mutex>

#if !defined(_WIN32)
#include "platform/platform.h"
#endif

namespace converter_library {

namespace {

std::atomic<const Functions*> g_loaded{nullptr};

#if defined(_WIN32)
// Kestrin.dll names Corvane.dll among its imports, so it is already loaded.
const Functions kImported{AudioConvert,         AudioConvertChapters,  AudioStop,
                          AudioPause,           AudioReStart,          CorvaneChecksumFile,
                          CorvaneControlCreate, CorvaneControlStop,    CorvaneControlPause,
                          CorvaneControlRestart, CorvaneControlDestroy, AudioConvertControlled,
                          CorvaneLibraryVersions,
                          AudioConvertChaptersControlled};

const Functions* LoadOnce() { return &kImported; }
#else
// The soname, so that the system loader finds the packaged library, and the
// build tree's through the run path the build sets.
constexpr char kConverterSoname[] = "libcorvane.so.0";

template <typename Fn>
bool Resolve(void* library, const char* name, Fn* out) {
    *out = reinterpret_cast<Fn>(platform::FindSymbol(library, name));
    return *out != nullptr;
}

const Functions* LoadOnce() {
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
                          Resolve(library, "AudioConvertChaptersControlled", &functions.audioConvertChaptersControlled);
    return complete ? &functions : nullptr;
}
#endif

}  // namespace

const Functions* Load() {
    static std::once_flag once;
    std::call_once(once, [] { g_loaded.store(LoadOnce()); });
    return g_loaded.load();
}

const Functions* Loaded() { return g_loaded.load(); }

}  // namespace converter_library
