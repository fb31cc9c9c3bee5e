// A made-up disc for the VOB look-ups: a temporary VIDEO_TS folder of sparse
// VOB parts (any size, no disk used) and a disc session whose title records
// the test chooses, as if the disc had been opened and scanned.
#pragma once

#include <kestrin/kestrin.h>

#include <cstdint>
#include <string>
#include <vector>

#include "disc/handle_table.h"
#include "disc/session.h"

// The size of a full part on the discs we see: 524,272 sectors.
constexpr int64_t kFullPartBytes = 1073709056;
constexpr uint32_t kFullPartSectors = 524272;

class SyntheticDisc {
public:
    SyntheticDisc();
    ~SyntheticDisc();
    SyntheticDisc(const SyntheticDisc&) = delete;
    SyntheticDisc& operator=(const SyntheticDisc&) = delete;

    const std::string& VideoTs() const { return videoTs_; }
    // The part's path as a disc spells it ("VTS_01_1.VOB").
    std::string PartPath(uint32_t vts, int part) const;
    void AddPart(uint32_t vts, int part, int64_t size);
    // count parts of kFullPartBytes, numbered from 1.
    void AddFullParts(uint32_t vts, int count);

    // Title records; numbers are 1-based, in the order added.
    uint32_t AddTitle(uint32_t vts, uint32_t lbaStart, uint32_t lbaEnd);
    void AddChapter(uint32_t title, uint32_t lbaStart, uint32_t lbaEnd, uint32_t seconds);

    // The session with the records so far, its folder the VIDEO_TS folder
    // (or videoTsPath when given).
    KESTRIN_DISC Handle(const std::string& videoTsPath = "");

private:
    struct Title {
        TitleInfo info;
        std::vector<ChapterInfo> chapters;
    };
    std::string root_;
    std::string videoTs_;
    std::vector<Title> titles_;
    CDVDRead session_;
    LiveHandleScope live_{&session_};
};
