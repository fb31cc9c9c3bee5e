// The open and the title scan on arbitrary IFO bytes written into a disc
// folder whose other navigation files are the sample disc's. Input: one
// byte choosing the file (video manager, title set 1 or 2; as the IFO, or
// as the BUP with the IFO missing), then the file's bytes.
#include <kestrin/kestrin.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz/fuzz_support.h"

namespace {

const char* const kNames[] = {"VIDEO_TS", "VTS_01_0", "VTS_02_0"};

std::string ReadAll(const std::string& path) {
    platform::File file;
    std::string bytes;
    if (!file.OpenRead(path.c_str())) return bytes;
    char buffer[65536];
    int error = 0;
    size_t got;
    while ((got = file.Read(buffer, sizeof buffer, &error)) > 0) bytes.append(buffer, got);
    return bytes;
}

// The sample disc's navigation files, read once.
const std::string& Sample(int file, bool backup) {
    static std::string cache[3][2];
    std::string& bytes = cache[file][backup];
    if (bytes.empty())
        bytes = ReadAll(std::string(KESTRIN_FUZZ_DISC) + "/VIDEO_TS/" + kNames[file] + (backup ? ".BUP" : ".IFO"));
    return bytes;
}

void ReadBack(KESTRIN_DISC disc) {
    const uint32_t titles = Kestrin_GetTitleCount(disc);
    for (uint32_t t = 1; t <= titles && t <= 99; ++t) {
        TitleInfo info;
        Kestrin_GetTitleInfo(disc, t, &info);
        ChapterInfo chapter;
        for (uint32_t c = 1; c <= Kestrin_GetTitleChaptersCount(disc, t) && c <= 999; ++c)
            Kestrin_GetTitleChaptersInfo(disc, t, c, &chapter);
        AudioTrackInfo audio;
        for (uint32_t a = 1; a <= Kestrin_GetTitleAudioTracksCount(disc, t) && a <= 8; ++a)
            Kestrin_GetTitleAudioTracksInfo(disc, t, static_cast<int32_t>(a), &audio);
        SubtitleInfo subtitle;
        for (uint32_t s = 1; s <= Kestrin_GetTitleSubtitlesCount(disc, t) && s <= 32; ++s)
            Kestrin_GetTitleSubtitlesInfo(disc, t, s, &subtitle);
        uint32_t value[2];
        Kestrin_GetTitleDurationInfo(disc, t, value);
        Kestrin_GetTitleWidthHeightInfo(disc, t, value);
        Kestrin_GetTitleAspectInfo(disc, t, value);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    const int target = data[0] % 3;
    const bool asBackup = (data[0] / 3) % 2;
    const std::string root = fuzz::Folder() + "disc";
    const std::string videoTs = root + "/VIDEO_TS/";
    platform::CreateFolder(root.c_str());
    platform::CreateFolder(videoTs.c_str());
    for (int file = 0; file < 3; ++file) {
        for (bool backup : {false, true}) {
            const std::string path = videoTs + kNames[file] + (backup ? ".BUP" : ".IFO");
            platform::RemoveFile(path.c_str());
            if (file == target && backup == asBackup) {
                fuzz::WriteFile(path, data + 1, size - 1);
            } else if (!(file == target && asBackup && !backup)) {  // the IFO of a fuzzed BUP is missing
                const std::string& bytes = Sample(file, backup);
                fuzz::WriteFile(path, reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
            }
        }
    }
    if (KESTRIN_DISC disc = Kestrin_OpenFolder(root.c_str())) {
        Kestrin_Scan(disc, 0, 0, 0, 0);
        ReadBack(disc);
        Kestrin_Close(disc);
    }
    return 0;
}
