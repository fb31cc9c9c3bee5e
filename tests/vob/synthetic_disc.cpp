/*
 * Builds a made-up disc in a temporary folder and presents it to the library as a session that
 * already has its title records. Parts reach the disk as soon as they are added, while titles and
 * chapters wait in titles_ until Handle copies them into the session's arena. A title must
 * therefore be added before its chapters, and both before the Handle call that is to show them.
 * The handle points to a member, so it is good only while this object lives, and the destructor
 * removes the folder with its parts.
 */
#include "tests/vob/synthetic_disc.h"

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <stdexcept>

#include "platform/platform.h"

SyntheticDisc::SyntheticDisc() {
    root_ = platform::MakePrivateFolder();
    if (root_.empty()) throw std::runtime_error("no temporary folder");
    root_.pop_back();  // the trailing separator
    videoTs_ = root_ + "/VIDEO_TS";
    std::filesystem::create_directory(videoTs_);
}

SyntheticDisc::~SyntheticDisc() {
    // The overload with an error code reports a failed removal without throwing, which a
    // destructor must not do.
    std::error_code ignored;
    std::filesystem::remove_all(root_, ignored);
}

std::string SyntheticDisc::PartPath(uint32_t vts, int part) const {
    char name[32];
    // The title set is padded to at least two digits and the part is not: 1 and 10 give
    // VTS_01_10.VOB.
    std::snprintf(name, sizeof name, "/VTS_%.2u_%d.VOB", vts, part);
    return videoTs_ + name;
}

void SyntheticDisc::AddPart(uint32_t vts, int part, int64_t size) {
    std::string path = PartPath(vts, part);
    // resize_file needs an existing file, so an empty one is created and closed first. Truncating
    // also discards what an earlier part of the same name held.
    std::ofstream(path, std::ios::binary | std::ios::trunc).close();
    std::filesystem::resize_file(path, static_cast<uintmax_t>(size));
}

void SyntheticDisc::AddFullParts(uint32_t vts, int count) {
    for (int part = 1; part <= count; ++part) AddPart(vts, part, kFullPartBytes);
}

uint32_t SyntheticDisc::AddTitle(uint32_t vts, uint32_t lbaStart, uint32_t lbaEnd) {
    Title title{};
    title.info.flag = 1;
    title.info.index = static_cast<uint32_t>(titles_.size() + 1);
    title.info.vts = vts;
    title.info.titleLbaStart = lbaStart;
    title.info.titleLbaEnd = lbaEnd;
    titles_.push_back(title);
    return title.info.index;
}

void SyntheticDisc::AddChapter(uint32_t title, uint32_t lbaStart, uint32_t lbaEnd, uint32_t seconds) {
    // Title 0 wraps to a huge index here, so at() throws for it as it does for a number not yet
    // given out.
    Title& owner = titles_.at(title - 1);
    ChapterInfo chapter{};
    chapter.flag = 1;
    chapter.index = static_cast<uint32_t>(owner.chapters.size() + 1);
    chapter.duration = PackTime(seconds * 1000);
    chapter.titleLbaStart = lbaStart;
    chapter.titleLbaEnd = lbaEnd;
    owner.chapters.push_back(chapter);
}

KESTRIN_DISC SyntheticDisc::Handle(const std::string& videoTsPath) {
    RecordArena& arena = session_.Arena();
    TitleList* list = arena.AllocateArray<TitleList>(1);
    list->count = static_cast<int32_t>(titles_.size());
    list->titles = arena.AllocateArray<TitleInfo>(titles_.size());
    for (size_t i = 0; i < titles_.size(); ++i) {
        TitleInfo& info = list->titles[i];
        info = titles_[i].info;
        const std::vector<ChapterInfo>& chapters = titles_[i].chapters;
        info.iChapterCount = static_cast<int32_t>(chapters.size());
        if (!chapters.empty()) {
            ChapterInfo* stored = arena.AllocateArray<ChapterInfo>(chapters.size());
            // The records are copied into the arena because the title keeps only an address, and
            // titles_ may move its vectors when more are added.
            std::memcpy(stored, chapters.data(), chapters.size() * sizeof(ChapterInfo));
            info.chapters = ToAddr32(stored);
        }
    }
    session_.InstallForTesting(videoTsPath.empty() ? videoTs_ : videoTsPath, list);
    return &session_;
}
