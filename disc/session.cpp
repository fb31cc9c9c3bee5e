#include "disc/session.h"

#include <cstring>

#include "disc/dvd_navigation.h"
#include "disc/trace.h"
#include "platform/platform.h"
#include "vob/vob_files.h"

namespace {

bool IsDriveRoot(const std::string& root) { return root.size() == 2 && root[1] == ':'; }

dvd_reader_t* OpenReader(const std::string& root) { return OpenDvdReader(root).release(); }

}  // namespace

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

std::unique_ptr<CDVDRead> CDVDRead::OpenNew(const char* path) {
    // Owned until it is handed out, so that a failure at any step frees it.
    auto session = std::make_unique<CDVDRead>();
    session->Close();
    if (!session->Open(path)) return nullptr;
    return session;
}

bool CDVDRead::VobNamesFit(const std::string& videoTsFolder) {
    return (videoTsFolder + platform::kPathSeparator + "VTS_01_10.VOB").size() < kVobNameSize;
}

bool CDVDRead::VobNamesFitRoot(const std::string& root) { return VobNamesFit(VideoTsFolderOf(root, KindOfRoot(root))); }

int CDVDRead::Open(const char* path) {
    if (!path || !*path) return 0;
    Trace(path);
    std::string root = std::strlen(path) <= 3 ? std::string{path[0], ':'} : std::string(path);
    TraceF("Open......strPath=%s", root.c_str());

    // A drive root stands for whatever this machine maps the letter to.
    std::string source = IsDriveRoot(root) ? platform::ResolveDriveRoot(root[0]) : root;
    navigation_->kind = KindOfRoot(source);
    kind_ = navigation_->kind;
    path_ = source.empty() ? root + platform::kPathSeparator + "VIDEO_TS" : VideoTsFolderOf(source, navigation_->kind);

    // A folder too deep for the VOB names' buffers is not handed to
    // libdvdread either.
    if (VobNamesFit(path_) && !source.empty()) {
        const std::string navigationRoot = CopyNavigationFiles(source, &navigation_->copies);
        navigation_->reader = OpenReader(navigationRoot);
        navigation_->root = navigationRoot;
        if (!navigation_->reader && IsDriveRoot(navigationRoot)) {
            // Without a decryption library libdvdread cannot open a drive as
            // a device; the disc's VIDEO_TS folder it can read.
            TraceF("Open......through folder=%s", path_.c_str());
            navigation_->reader = OpenReader(path_);
            navigation_->root = path_;
            navigation_->kind = DiscKind::Folder;
        }
    }
    if (!navigation_->reader) {
        TraceF("Couldn't open DVD: %s\n", root.c_str());
        ReleaseReader();
        return 0;
    }
    if (navigation_->MayParse(0)) navigation_->videoManager = ifoOpen(navigation_->reader, 0);
    if (!navigation_->videoManager || !navigation_->videoManager->tt_srpt) {
        Trace("Can't open VMG info.\n");
        ReleaseReader();
        return 0;
    }
    navigation_->titleTable = navigation_->videoManager->tt_srpt;
    label_ = ReadVolumeLabel(navigation_->reader, kind_, source);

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
    verdicts_.clear();
    if (titleList_) {
        for (int32_t i = 0; i < titleList_->count; ++i) TraceF("Close....title flag=%d", titleList_->titles[i].flag);
        // Every list of every record lives in the arena: releasing it frees
        // the chapter, cell, audio and subtitle lists, the title array and
        // the list itself.
        arena_.Release();
        titleList_ = nullptr;
    }
    path_.clear();
    label_ = VolumeLabel{};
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
    navigation_->copies.reset();
    // libdvdread has no process-wide clean-up call any more.
}
