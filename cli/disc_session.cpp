#include "disc_session.h"

#include <cctype>
#include <cstdio>
#include <filesystem>
#include <system_error>

#include "platform/platform.h"

namespace cli {

namespace {

namespace fs = std::filesystem;

// "D:", "D:/" or "D:\\": a drive letter for the library's drive mapping.
bool IsDriveForm(const std::string& argument) {
    // Anything longer, such as D:/films, fails the size test and is handled as a path.
    return (argument.size() == 2 || (argument.size() == 3 && (argument[2] == '/' || argument[2] == '\\'))) &&
           std::isalpha(static_cast<unsigned char>(argument[0])) && argument[1] == ':';
}

bool NamesVideoTs(const fs::path& folder) {
    std::string name = folder.filename().string();
    if (name.size() != 8) return false;
    for (char& c : name) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return name == "VIDEO_TS";
}

}  // namespace

std::unique_ptr<DiscSession> DiscSession::Open(const std::string& argument, std::string* error) {
    if (argument.empty()) {
        *error = "no disc given";
        return nullptr;
    }
    if (IsDriveForm(argument)) {
        const char letter = argument[0];
        KESTRIN_DISC disc = Kestrin_Open(static_cast<unsigned char>(letter));
        if (!disc) {
            *error = std::string("no DVD-Video disc in drive ") + letter + ": (map the letter with KESTRIN_DRIVE_" +
                     static_cast<char>(std::toupper(static_cast<unsigned char>(letter))) +
                     " to a device, image or folder)";
            return nullptr;
        }
        const std::string mapping = DriveMapping(letter);
        const SourceKind kind = mapping.empty() ? SourceKind::Device : KindOfPath(mapping);
        std::unique_ptr<DiscSession> session(new DiscSession(disc, std::string{letter, ':'}, kind, true));
        Kestrin_Scan(disc, 0, 0, 0, 0);
        return session;
    }

    std::error_code ec;
    fs::path path = platform::AbsolutePath(argument);
    if (path.empty() || !fs::exists(path, ec)) {
        *error = "no such folder, image or device: " + argument;
        return nullptr;
    }
    // lexically_normal keeps a trailing separator as an empty last element.
    if (path.filename().empty()) path = path.parent_path();
    if (fs::is_directory(path, ec) && NamesVideoTs(path)) path = path.parent_path();
    std::string folder = path.string();
    // The library reads a path of three characters or fewer as a drive
    // letter; "/./" keeps a short folder a folder.
    while (folder.size() <= 3) folder += folder.back() == '/' ? "." : "/.";
    const SourceKind kind = KindOfPath(folder);
    KESTRIN_DISC disc = Kestrin_OpenFolder(folder.c_str());
    if (!disc) {
        *error = DescribeOpenFailure(path.string(), kind);
        return nullptr;
    }
    std::unique_ptr<DiscSession> session(new DiscSession(disc, path.string(), kind, false));
    Kestrin_Scan(disc, 0, 0, 0, 0);
    return session;
}

DiscSession::~DiscSession() { Kestrin_Close(disc_); }

uint32_t DiscSession::TitleCount() const { return Kestrin_GetTitleCount(disc_); }

TitleRecords DiscSession::ReadTitle(uint32_t number) const {
    TitleRecords title;
    title.number = number;
    if (!Kestrin_GetTitleInfo(disc_, number, &title.info)) return title;
    const uint32_t chapters = Kestrin_GetTitleChaptersCount(disc_, number);
    for (uint32_t c = 1; c <= chapters; ++c) {
        ChapterInfo chapter{};
        if (Kestrin_GetTitleChaptersInfo(disc_, number, c, &chapter)) title.chapters.push_back(chapter);
    }
    const uint32_t streams = Kestrin_GetTitleAudioTracksCount(disc_, number);
    for (uint32_t a = 1; a <= streams; ++a) {
        AudioTrackInfo audio{};
        if (Kestrin_GetTitleAudioTracksInfo(disc_, number, static_cast<int32_t>(a), &audio))
            title.audio.push_back(audio);
    }
    const uint32_t subtitles = Kestrin_GetTitleSubtitlesCount(disc_, number);
    for (uint32_t s = 1; s <= subtitles; ++s) {
        SubtitleInfo subtitle{};
        if (Kestrin_GetTitleSubtitlesInfo(disc_, number, s, &subtitle)) title.subtitles.push_back(subtitle);
    }
    return title;
}

const std::vector<TitleRecords>& DiscSession::Titles() {
    if (!titlesRead_) {
        for (uint32_t t = 1; t <= TitleCount(); ++t) titles_.push_back(ReadTitle(t));
        titlesRead_ = true;
    }
    return titles_;
}

uint64_t DurationMs(const PackedTime& time) {
    // The cast on hours makes the whole sum 64-bit. The last field counts steps of 4 ms: 1 h 2 min
    // 3 s with 25 there is 3723100.
    return ((static_cast<uint64_t>(time.hours) * 60 + time.minutes) * 60 + time.seconds) * 1000 +
           static_cast<uint64_t>(time.milliseconds4) * 4;
}

const char* CodecName(uint32_t codec) {
    switch (codec) {
        case KESTRIN_CODEC_AC3:
            return "AC-3";
        case KESTRIN_CODEC_MPEG:
            return "MPEG audio";
        case KESTRIN_CODEC_LPCM:
            return "LPCM";
        case KESTRIN_CODEC_DTS:
            return "DTS";
        default:
            return "unknown";
    }
}

std::string FormatDuration(uint64_t ms) {
    char text[40];
    // Hours are neither padded nor wrapped: 3723100 reads 1:02:03.100.
    std::snprintf(text, sizeof text, "%llu:%02u:%02u.%03u", static_cast<unsigned long long>(ms / 3600000),
                  static_cast<unsigned>(ms / 60000 % 60), static_cast<unsigned>(ms / 1000 % 60),
                  static_cast<unsigned>(ms % 1000));
    return text;
}

}  // namespace cli
