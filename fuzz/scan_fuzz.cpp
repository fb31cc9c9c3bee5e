// The open and the title scan on arbitrary IFO bytes written into a disc
// folder whose other navigation files are the sample disc's. Input: one
// byte choosing the file (video manager, title set 1 or 2; as the IFO, or
// as the BUP with the IFO missing), then the file's bytes.
#include <kestrin/kestrin.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz/fuzz_support.h"

namespace {

const char* const kNames[] = {"VIDEO_TS", "VTS_01_0", "VTS_02_0"};

// The sample disc's navigation file, read once.
const std::vector<uint8_t>& Sample(int file, bool backup) {
    static std::vector<uint8_t> cache[3][2];
    std::vector<uint8_t>& bytes = cache[file][backup];
    if (bytes.empty())
        bytes = fuzz::ReadAll(std::string(KESTRIN_FUZZ_DISC) + "/VIDEO_TS/" + kNames[file] + (backup ? ".BUP" : ".IFO"));
    return bytes;
}

std::string PathOf(const std::string& videoTs, int file, bool backup) {
    return videoTs + kNames[file] + (backup ? ".BUP" : ".IFO");
}

void PutSample(const std::string& videoTs, int file, bool backup) {
    const std::vector<uint8_t>& bytes = Sample(file, backup);
    fuzz::WriteFile(PathOf(videoTs, file, backup), bytes.data(), bytes.size());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    const int target = data[0] % 3;
    const bool asBackup = (data[0] / 3) % 2;
    const std::string root = fuzz::Folder() + "disc";
    const std::string videoTs = root + "/VIDEO_TS/";
    // The sample's files are written once; each input changes one or two
    // of them, put back before the next input.
    static int changed = -1;
    static bool changedBackup = false;
    if (changed < 0) {
        platform::CreateFolder(root.c_str());
        platform::CreateFolder(videoTs.c_str());
        for (int file = 0; file < 3; ++file)
            for (bool backup : {false, true}) PutSample(videoTs, file, backup);
    } else {
        PutSample(videoTs, changed, changedBackup);
        if (changedBackup) PutSample(videoTs, changed, false);
    }
    changed = target;
    changedBackup = asBackup;
    const std::string path = PathOf(videoTs, target, asBackup);
    platform::RemoveFile(path.c_str());
    fuzz::WriteFile(path, data + 1, size - 1);
    if (asBackup) {  // the IFO of a fuzzed BUP is missing
        const std::string ifo = PathOf(videoTs, target, false);
        platform::RemoveFile(ifo.c_str());
    }
    if (KESTRIN_DISC disc = Kestrin_OpenFolder(root.c_str())) {
        Kestrin_Scan(disc, 0, 0, 0, 0);
        fuzz::ReadTitles(disc);
        Kestrin_Close(disc);
    }
    return 0;
}
