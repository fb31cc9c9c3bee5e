/*
 * Finds a title's play length and a reason for its discard by following offsets through two
 * navigation files. VIDEO_TS.IFO maps the title to a title set and a number within it; that set's
 * own file leads on to a program chain, whose header holds the play time and the audio flags. Both
 * files are held in memory and fields are fetched by offset, so an offset past the end stops the
 * walk. The result then carries the last reason set and no length.
 */
#include "discarded_titles.h"

#include <cctype>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <system_error>
#include <vector>

namespace cli {

namespace {

constexpr size_t kSector = 2048;
constexpr size_t kLargestIfo = 16u << 20;
// The scan's own rule: shorter titles are discarded.
constexpr uint64_t kShortestTitleMs = 10000;

using Bytes = std::vector<unsigned char>;

// Reading stops once 16 MiB are held, and offsets beyond that fail the field checks as if the file
// ended there. An empty file counts as unreadable.
bool ReadFile(const std::string& path, Bytes* bytes) {
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (!file) return false;
    unsigned char buffer[65536];
    size_t got;
    while ((got = std::fread(buffer, 1, sizeof buffer, file)) > 0 && bytes->size() < kLargestIfo)
        bytes->insert(bytes->end(), buffer, buffer + got);
    std::fclose(file);
    return !bytes->empty();
}

// Big-endian fields; false when the field lies outside the file.
bool U8(const Bytes& b, size_t at, uint32_t* value) {
    if (at >= b.size()) return false;
    *value = b[at];
    return true;
}
bool U16(const Bytes& b, size_t at, uint32_t* value) {
    // The second test catches an offset so large that adding 2 wraps round to a small number,
    // which the first test would accept.
    if (at + 2 > b.size() || at + 2 < at) return false;
    *value = static_cast<uint32_t>(b[at] << 8 | b[at + 1]);
    return true;
}
bool U32(const Bytes& b, size_t at, uint32_t* value) {
    if (at + 4 > b.size() || at + 4 < at) return false;
    *value = static_cast<uint32_t>(b[at]) << 24 | static_cast<uint32_t>(b[at + 1]) << 16 |
             static_cast<uint32_t>(b[at + 2]) << 8 | b[at + 3];
    return true;
}

uint32_t FromBcd(uint32_t byte) { return (byte >> 4) * 10 + (byte & 0x0F); }

// Three BCD bytes give hours, minutes and seconds; the fourth has the rate in its top two bits and
// BCD frames below. 00 01 30 52 is 90000 ms plus 12 frames at 25 a second (480 ms), so 90480. With
// a rate of 0 the frames are dropped, which also avoids a division by zero.
uint64_t PlaybackMs(const unsigned char* time) {
    static constexpr uint32_t kFrameRates[4] = {0, 2500, 0, 2997};  // hundredths of frames per second
    const uint32_t frames = ((time[3] >> 4) & 0x03u) * 10u + (time[3] & 0x0Fu);
    const uint32_t rate = kFrameRates[time[3] >> 6];
    uint64_t ms = ((FromBcd(time[0]) * 60ull + FromBcd(time[1])) * 60 + FromBcd(time[2])) * 1000;
    if (rate > 0) ms += frames * 100000u / rate;
    return ms;
}

std::string Upper(std::string text) {
    for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return text;
}

// folder/VIDEO_TS/name, in whatever case the disc spells either.
std::string FindInVideoTs(const std::string& folder, const std::string& name) {
    namespace fs = std::filesystem;
    std::error_code ec;
    for (const auto& sub : fs::directory_iterator(folder, ec)) {
        if (Upper(sub.path().filename().string()) != "VIDEO_TS") continue;
        for (const auto& file : fs::directory_iterator(sub.path(), ec))
            if (Upper(file.path().filename().string()) == name) return file.path().string();
    }
    return {};
}

// The IFO at folder/VIDEO_TS/name.
bool ReadIfo(const std::string& folder, const std::string& name, const char* magic, Bytes* bytes) {
    // The size test comes before memcmp so that the 12 bytes compared exist.
    return ReadFile(FindInVideoTs(folder, name), bytes) && bytes->size() >= 0x100 &&
           std::memcmp(bytes->data(), magic, 12) == 0;
}

}  // namespace

DiscardFacts DescribeDiscardedTitle(const std::string& folder, uint32_t title) {
    DiscardFacts facts{std::nullopt, "the scan could not read it"};
    Bytes manager;
    uint32_t table = 0, count = 0, titleSet = 0, ttn = 0;
    if (title == 0 || !ReadIfo(folder, "VIDEO_TS.IFO", "DVDVIDEO-VMG", &manager) || !U32(manager, 0xC4, &table) ||
        !U16(manager, table * kSector, &count) || title > count)
        return facts;
    // Entries of 12 bytes follow an 8-byte header, so title 3 starts 32 bytes into the table.
    const size_t entry = table * kSector + 8 + (title - 1) * 12;
    if (!U8(manager, entry + 6, &titleSet) || !U8(manager, entry + 7, &ttn)) return facts;
    char name[16];
    std::snprintf(name, sizeof name, "VTS_%02u_0.IFO", titleSet);
    Bytes set;
    facts.reason = "its title set's navigation file cannot be read";
    uint32_t pttTable = 0, pgcTable = 0, titles = 0, pttOffset = 0, pgcn = 0, chains = 0, pgcOffset = 0;
    // The order matters: each read supplies the offset or limit that the next one uses. For ttn 2
    // the offset is read at byte 12 of its table, and for pgcn 3 at byte 28 of the chain table.
    if (titleSet < 1 || titleSet > 99 || !ReadIfo(folder, name, "DVDVIDEO-VTS", &set) || !U32(set, 0xC8, &pttTable) ||
        !U32(set, 0xCC, &pgcTable) || !U16(set, pttTable * kSector, &titles) || ttn < 1 || ttn > titles ||
        !U32(set, pttTable * kSector + 8 + (ttn - 1) * 4, &pttOffset) ||
        !U16(set, pttTable * kSector + pttOffset, &pgcn) || !U16(set, pgcTable * kSector, &chains) || pgcn < 1 ||
        pgcn > chains || !U32(set, pgcTable * kSector + 8 + (pgcn - 1) * 8 + 4, &pgcOffset))
        return facts;
    const size_t chain = pgcTable * kSector + pgcOffset;
    // The code below indexes the chain directly; 0x1C is the end of the eight 2-byte audio entries
    // that start at 0x0C.
    if (chain + 0x1C > set.size()) return facts;
    facts.durationMs = PlaybackMs(&set[chain + 4]);
    if (*facts.durationMs < kShortestTitleMs) {
        facts.reason = "shorter than 10 s";
        return facts;
    }
    bool anyAudio = false;
    for (size_t s = 0; s < 8; ++s) anyAudio = anyAudio || (set[chain + 0x0C + 2 * s] & 0x80);
    // Reached by elimination: the title is long enough, so with audio present only these causes
    // are offered, without telling them apart.
    facts.reason = anyAudio ? "too few sectors, no audio stream the library can rip, or cells it cannot follow"
                            : "no audio stream";
    return facts;
}

}  // namespace cli
