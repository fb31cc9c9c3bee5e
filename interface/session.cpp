#include "interface/session.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "interface/dvd_navigation.h"
#include "interface/trace.h"
#include "platform/platform.h"

namespace {

// libdvdread's own messages (such as its banner about encrypted discs) are
// not ours to print; they are dropped.
void DropDvdreadMessage(void*, dvd_logger_level_t, const char*, va_list) {}
const dvd_logger_cb kQuietLogger = {DropDvdreadMessage};

bool IsDriveRoot(const std::string& root) { return root.size() == 2 && root[1] == ':'; }

dvd_reader_t* OpenReader(const std::string& root) {
    return DVDOpen2(nullptr, &kQuietLogger, platform::DvdreadPath(root).c_str());
}

}  // namespace

bool IfoFileIsWhole(const std::string& root, int titleSet) {
    // libdvdread takes the disc's root folder or its VIDEO_TS folder.
    std::string folder = root + platform::kPathSeparator + "VIDEO_TS" + platform::kPathSeparator;
    if (!platform::IsDirectory(folder.c_str())) {
        if (!platform::IsDirectory(root.c_str())) return true;
        folder = root + platform::kPathSeparator;
    }
    char name[32];
    if (titleSet == 0)
        std::snprintf(name, sizeof name, "VIDEO_TS.IFO");
    else
        std::snprintf(name, sizeof name, "VTS_%02d_0.IFO", titleSet);
    platform::FoundFile found;
    if (!platform::FindFile((folder + name).c_str(), &found)) return true;  // libdvdread reports it missing
    if (found.size < 2048 || found.size % 2048 != 0) return false;

    // The tables the header points to (sector numbers, big-endian) must start
    // inside the file: libdvdread's clean-up after a table it could not read
    // is where the double free lies.
    unsigned char header[0x100];
    platform::File file;
    int error = 0;
    if (!file.OpenRead(found.path.c_str()) || file.Read(header, sizeof header, &error) != sizeof header) return false;
    const uint32_t sectors = static_cast<uint32_t>(found.size / 2048);
    const size_t first = titleSet == 0 ? 0xC4 : 0xC8;
    const size_t last = titleSet == 0 ? 0xDC : 0xE4;
    for (size_t at = first; at <= last; at += 4) {
        uint32_t sector = static_cast<uint32_t>(header[at]) << 24 | header[at + 1] << 16 | header[at + 2] << 8 |
                          header[at + 3];
        if (sector >= sectors) return false;
    }
    return true;
}

CDVDRead::CDVDRead() : navigation_(new DvdNavigation) {}

CDVDRead::~CDVDRead() {
    // A handle closed without a scan still holds the reader and the video
    // manager; release them here rather than leak them.
    ReleaseReader();
}

TitleInfo* CDVDRead::Title(uint32_t n) const {
    if (!titleList_ || n < 1 || n > static_cast<uint32_t>(titleList_->count < 0 ? 0 : titleList_->count))
        return nullptr;
    return &titleList_->titles[n - 1];
}

int CDVDRead::Open(const char* path) {
    if (!path || !*path) return 0;
    Trace(path);
    std::string root = std::strlen(path) <= 3 ? std::string{path[0], ':'} : std::string(path);
    TraceF("Open......strPath=%s", root.c_str());

    // A drive root stands for whatever this machine maps the letter to.
    std::string source = IsDriveRoot(root) ? platform::ResolveDriveRoot(root[0]) : root;
    path_ = (source.empty() ? root : source) + platform::kPathSeparator + "VIDEO_TS";

    navigation_->reader = source.empty() ? nullptr : OpenReader(source);
    if (!navigation_->reader && IsDriveRoot(source)) {
        // Without a decryption library libdvdread cannot open a drive as a
        // device; the disc's VIDEO_TS folder it can read.
        TraceF("Open......through folder=%s", path_.c_str());
        navigation_->reader = OpenReader(path_);
    }
    if (!navigation_->reader) {
        TraceF("Couldn't open DVD: %s\n", root.c_str());
        return 0;
    }
    navigation_->root = source;
    if (IfoFileIsWhole(source, 0)) navigation_->videoManager = ifoOpen(navigation_->reader, 0);
    if (!navigation_->videoManager || !navigation_->videoManager->tt_srpt) {
        Trace("Can't open VMG info.\n");
        ReleaseReader();
        return 0;
    }
    navigation_->titleTable = navigation_->videoManager->tt_srpt;

    titleList_ = arena_.AllocateArray<TitleList>(1);
    if (!titleList_) {
        ReleaseReader();
        return 0;
    }
    allocatedBytes_ += 8;
    titleList_->count = navigation_->titleTable->nr_of_srpts;
    TraceF("CDVDRead.....title=%d", titleList_->count);

    titleList_->titles = arena_.AllocateArray<TitleInfo>(static_cast<size_t>(titleList_->count));
    if (!titleList_->titles) {
        titleList_ = nullptr;
        arena_.Release();
        ReleaseReader();
        return 0;
    }
    allocatedBytes_ += titleList_->count * 96;
    Trace("CDVDRead.......Open.........out");
    return 1;
}

void CDVDRead::Close() {
    Trace("Close in.............");
    if (titleList_) {
        for (int32_t i = 0; i < titleList_->count; ++i) TraceF("Close....title flag=%d", titleList_->titles[i].flag);
        // Every list of every record lives in the arena: releasing it frees
        // the chapter, cell, audio and subtitle lists, the title array and
        // the list itself.
        arena_.Release();
        titleList_ = nullptr;
    }
    path_.clear();
    runState.store(kRunIdle);
    Trace("Close out.............");
}

void CDVDRead::ReleaseReader() {
    if (navigation_->videoManager) {
        ifoClose(navigation_->videoManager);
        navigation_->videoManager = nullptr;
        navigation_->titleTable = nullptr;
    }
    if (navigation_->reader) {
        DVDClose(navigation_->reader);
        navigation_->reader = nullptr;
    }
    // libdvdread has no process-wide clean-up call any more.
}
