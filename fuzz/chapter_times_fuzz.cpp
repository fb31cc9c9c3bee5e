// The chapter times of a whole title and the places of sector gaps on its
// timeline (ChapterTimes, PlaceSectorGaps and the navigation pack reads
// under them), on a sample disc title whose navigation packs are changed.
// The sample discs' VOBs are read into memory once; each input patches
// them and the patches are undone after the run. Input: one byte choosing
// the disc and title, one byte placing two sector gaps, then, for each of
// the title's navigation packs in sector order, the pack's first
// kPatchBytes bytes (pack header, system header, PCI start and its two
// presentation times); the packs the input does not reach stay as made.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "extract/presentation_times.h"
#include "extract/sector_gaps.h"
#include "fuzz/fuzz_support.h"
#include "disc/session.h"
#include "disc/records.h"
#include "scan/scan_dvd.h"
#include "vob/vob_files.h"
#include "vob/vob_source.h"

namespace {

constexpr size_t kPatchBytes = 72;
const char* const kProfiles[] = {"ntsc43", "pal169", "split3", "shortchap"};

class MemorySource final : public SectorSource {
public:
    explicit MemorySource(const std::vector<uint8_t>& bytes) : bytes_(bytes) {}
    size_t ReadAt(int64_t offset, uint8_t* buffer, size_t size, int* error) override {
        *error = 0;
        if (offset < 0 || static_cast<uint64_t>(offset) >= bytes_.size()) return 0;
        const size_t n = std::min(size, bytes_.size() - static_cast<size_t>(offset));
        std::memcpy(buffer, bytes_.data() + offset, n);
        return n;
    }

private:
    const std::vector<uint8_t>& bytes_;
};

// A title set's VOB parts, held in memory.
class MemoryVobSet final : public VobSet {
public:
    bool PartName(int part, std::string* name) const override {
        *name = "VTS_" + std::to_string(part) + ".VOB";
        return true;
    }
    int64_t PartLength(int part, const std::string&, bool) const override {
        return part >= 1 && part <= static_cast<int>(parts.size()) ? static_cast<int64_t>(parts[part - 1].size()) : -1;
    }
    std::unique_ptr<SectorSource> Open(const VobPiece& piece, int* error) const override {
        *error = 0;
        if (piece.part < 1 || piece.part > static_cast<int>(parts.size())) return nullptr;
        return std::make_unique<MemorySource>(parts[piece.part - 1]);
    }
    // The byte at sector's offset in the run, null beyond the parts.
    uint8_t* SectorBytes(int64_t sector) {
        int64_t at = sector * kSectorSize;
        for (std::vector<uint8_t>& part : parts) {
            const int64_t length = static_cast<int64_t>(part.size());
            if (at < length) return at + kSectorSize <= length ? part.data() + at : nullptr;
            at -= length;
        }
        return nullptr;
    }
    std::vector<std::vector<uint8_t>> parts;
};

struct Title {
    const TitleInfo* info;
    MemoryVobSet* vobs;
    std::vector<uint8_t*> navPacks;  // in sector order
};

struct Disc {
    std::unique_ptr<CDVDRead> session;
    std::vector<std::unique_ptr<MemoryVobSet>> sets;  // title set n at n - 1
};

bool IsNavPack(const uint8_t* s) {
    static const uint8_t kStart[] = {0, 0, 1};
    return std::memcmp(s, kStart, 3) == 0 && s[3] == 0xBA && std::memcmp(s + 14, kStart, 3) == 0 && s[17] == 0xBB &&
           std::memcmp(s + 38, kStart, 3) == 0 && s[41] == 0xBF;
}

// Every title of the sample discs, read once.
std::vector<Title>& Titles() {
    static std::vector<Disc> discs;
    static std::vector<Title> titles = [] {
        std::vector<Title> all;
        for (const char* profile : kProfiles) {
            const std::string root = std::string(KESTRIN_FUZZ_DISC_ROOT) + "/" + profile;
            Disc disc;
            disc.session = CDVDRead::OpenNew(root.c_str());
            if (!disc.session) continue;
            ScanDisc(*disc.session);
            for (uint32_t vts = 1; vts <= 99; ++vts) {
                auto set = std::make_unique<MemoryVobSet>();
                for (int part = 1; part <= 9; ++part) {
                    char name[32];
                    std::snprintf(name, sizeof name, "/VIDEO_TS/VTS_%02u_%d.VOB", vts, part);
                    std::vector<uint8_t> bytes = fuzz::ReadAll(root + name);
                    if (bytes.empty()) break;
                    set->parts.push_back(std::move(bytes));
                }
                if (set->parts.empty()) break;
                disc.sets.push_back(std::move(set));
            }
            for (uint32_t n = 1; const TitleInfo* info = disc.session->Title(n); ++n) {
                if (info->flag == 0 || info->vts == 0 || info->vts > disc.sets.size()) continue;
                Title title{info, disc.sets[info->vts - 1].get(), {}};
                for (int64_t s = info->titleLbaStart; s < static_cast<int64_t>(info->titleLbaEnd); ++s)
                    if (uint8_t* bytes = title.vobs->SectorBytes(s); bytes && IsNavPack(bytes))
                        title.navPacks.push_back(bytes);
                all.push_back(std::move(title));
            }
            discs.push_back(std::move(disc));
        }
        if (all.empty()) std::abort();
        return all;
    }();
    return titles;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::Input in(data, size);
    std::vector<Title>& titles = Titles();
    Title& title = titles[in.Take<uint8_t>() % titles.size()];
    const uint8_t gapSeed = in.Take<uint8_t>();

    // The patches, and what they replaced.
    std::vector<std::vector<uint8_t>> saved;
    for (size_t i = 0; i < title.navPacks.size() && in.size() > 0; ++i) {
        const size_t n = std::min(kPatchBytes, in.size());
        saved.emplace_back(title.navPacks[i], title.navPacks[i] + n);
        std::memcpy(title.navPacks[i], in.data(), n);
        in.Skip(n);
    }

    const TitleInfo& info = *title.info;
    const std::vector<ChapterTime> times = ChapterTimes(*title.vobs, info);
    FUZZ_CHECK(times.size() == static_cast<size_t>(std::max(info.iChapterCount, 0)) || times.empty());
    for (size_t i = 1; i < times.size(); ++i) FUZZ_CHECK(times[i].start >= times[i - 1].start);

    const int64_t first = info.titleLbaStart;
    const int64_t sectors = std::max<int64_t>(static_cast<int64_t>(info.titleLbaEnd) - first, 1);
    std::vector<SectorGap> gaps;
    const int64_t a = first + (gapSeed & 0x0F) * sectors / 16;
    const int64_t b = first + (gapSeed >> 4) * sectors / 16;
    AddSectorGap(&gaps, SectorGap::Kind::Damaged, a, a + 1 + (gapSeed & 3));
    if (b > a + 4) AddSectorGap(&gaps, SectorGap::Kind::Skipped, b, b + 2);
    PlaceSectorGaps(*title.vobs, info, &gaps);
    for (const SectorGap& gap : gaps) FUZZ_CHECK(gap.startSeconds >= 0 && gap.endSeconds >= gap.startSeconds);

    for (size_t i = 0; i < saved.size(); ++i) std::memcpy(title.navPacks[i], saved[i].data(), saved[i].size());
    return 0;
}
