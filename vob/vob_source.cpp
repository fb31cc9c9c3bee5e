#include "vob/vob_source.h"

#include <dvdread/dvd_reader.h>
#include <dvdread/dvd_udf.h>

#include <cerrno>
#include <cstdio>
#include <algorithm>
#include <vector>

#include "disc/disc_source.h"
#include "disc/dvd_navigation.h"
#include "disc/session.h"
#include "disc/trace.h"
#include "vob/vob_files.h"

bool FolderVobSet::PartName(int part, std::string* name) const { return VobPartName(folder_, vts_, part, name); }

int64_t FolderVobSet::PartLength(int, const std::string& name, bool traced) const {
    if (traced) return GetFileLength(name.c_str());
    platform::FoundFile found;
    return platform::FindFile(name.c_str(), &found) ? found.size : -1;
}

std::unique_ptr<SectorSource> FolderVobSet::Open(const VobPiece& piece, int* error) const {
    // The source owns its file.
    struct OwnedFile final : SectorSource {
        platform::File file;
        // Must stay declared after file, which it refers to.
        FileSectorSource source{file};
        size_t ReadAt(int64_t offset, uint8_t* buffer, size_t size, int* readError) override {
            return source.ReadAt(offset, buffer, size, readError);
        }
    };
    auto opened = std::make_unique<OwnedFile>();
    if (!opened->file.OpenRead(piece.name.c_str())) {
        *error = platform::LastError();
        return nullptr;
    }
    return opened;
}

size_t FileSectorSource::ReadAt(int64_t offset, uint8_t* buffer, size_t size, int* error) {
    // next_ starts at -1, so a first read at offset 0 seeks too.
    if (offset != next_ && !file_.Seek(offset)) {
        next_ = -1;
        *error = 0;  // a position past the end leaves nothing to read
        return 0;
    }
    const size_t got = file_.Read(buffer, size, error);
    // Reading 2048 bytes at 4096 gives 6144, and a read from there needs no seek.
    next_ = offset + static_cast<int64_t>(got);
    // After a failed read the file's position is not known.
    if (*error != 0) next_ = -1;
    return got;
}

namespace {

// One part of a disc's title VOBs: its length and where it lies in the run
// that libdvdread reads.
struct DiscPart {
    int64_t length = 0;      // whole sectors, in bytes
    int64_t firstBlock = 0;  // in the run
};

// libdvdread takes parts 1 to 9 into a title set's run.
constexpr int kDiscParts = 9;

// The sectors of one part, read from the run at the part's place in it.
// libdvdread does not bound a read by the run's end, so this does.
class DiscPartSource final : public SectorSource {
public:
    DiscPartSource(dvd_file_t* file, const DiscPart& part) : file_(file), part_(part) {}
    size_t ReadAt(int64_t offset, uint8_t* buffer, size_t size, int* error) override {
        *error = 0;
        if (offset < 0 || offset >= part_.length || offset % kSectorSize != 0) return 0;
        const int64_t blocks = std::min<int64_t>(static_cast<int64_t>(size), part_.length - offset) / kSectorSize;
        if (blocks == 0) return 0;
        const ssize_t got = DVDReadBlocks(file_, static_cast<int>(part_.firstBlock + offset / kSectorSize),
                                          static_cast<size_t>(blocks), buffer);
        // A drive reports a sector it cannot read by failing the read.
        if (got <= 0) {
            *error = platform::kDataError;
            return 0;
        }
        return static_cast<size_t>(got) * static_cast<size_t>(kSectorSize);
    }

private:
    dvd_file_t* file_;
    DiscPart part_;
};

}  // namespace

struct DiscVobSet::Reader {
    DvdReaderPtr reader;
    dvd_file_t* file = nullptr;
    std::vector<DiscPart> parts;  // part k at k - 1
    ~Reader() {
        if (file) DVDCloseFile(file);
    }
};

DiscVobSet::DiscVobSet(const std::string& root, std::string folder, uint32_t vts)
    : folder_(std::move(folder)), vts_(vts), reader_(new Reader) {
    // The scan has released its reader: this one lives as long as the set.
    reader_->reader = OpenDvdReader(root);
    if (!reader_->reader) {
        TraceF("Couldn't open DVD: %s\n", root.c_str());
        return;
    }
    reader_->file = DVDOpenFile(reader_->reader.get(), static_cast<int>(vts), DVD_READ_TITLE_VOBS);
    if (!reader_->file) {
        TraceF("Can't open title set VOBs vts=%d", static_cast<int>(vts));
        return;
    }
    // libdvdread reads the parts as one run from the first part's first
    // sector on, counting whole sectors of each. The run ends before a part
    // that does not follow on there: reading it would give other sectors.
    const int64_t runBlocks = DVDFileSize(reader_->file);
    uint32_t firstSector = 0;
    int64_t blocks = 0;
    for (int part = 1; part <= kDiscParts; ++part) {
        char name[32];
        std::snprintf(name, sizeof name, "/VIDEO_TS/VTS_%02d_%d.VOB", static_cast<int>(vts), part);
        uint32_t size = 0;
        const uint32_t sector = UDFFindFile(reader_->reader.get(), name, &size);
        if (sector == 0) break;
        if (part == 1) firstSector = sector;
        const int64_t partBlocks = size / kSectorSize;
        if (sector != firstSector + blocks || blocks + partBlocks > runBlocks) break;
        reader_->parts.push_back({partBlocks * kSectorSize, blocks});
        blocks += partBlocks;
    }
}

DiscVobSet::~DiscVobSet() = default;

bool DiscVobSet::PartName(int part, std::string* name) const {
    char built[kVobNameSize];
    const int length =
        std::snprintf(built, sizeof built, "%sVTS_%.2d_%i.VOB", folder_.c_str(), static_cast<int>(vts_), part);
    if (length < 0 || static_cast<size_t>(length) >= sizeof built) return false;
    name->assign(built, static_cast<size_t>(length));
    return true;
}

int64_t DiscVobSet::PartLength(int part, const std::string& name, bool traced) const {
    // The same trace lines as a file's, so that a walk reads alike on every
    // kind of disc.
    if (traced) TraceF("GetFileLength..in..........path=%s", name.c_str());
    if (part < 1 || static_cast<size_t>(part) > reader_->parts.size()) return -1;
    if (traced) Trace("GetFileLength.............out");
    return reader_->parts[static_cast<size_t>(part - 1)].length;
}

std::unique_ptr<SectorSource> DiscVobSet::Open(const VobPiece& piece, int* error) const {
    if (!reader_->file || piece.part < 1 || static_cast<size_t>(piece.part) > reader_->parts.size()) {
        *error = ENOENT;
        return nullptr;
    }
    return std::make_unique<DiscPartSource>(reader_->file, reader_->parts[static_cast<size_t>(piece.part - 1)]);
}

std::unique_ptr<VobSet> OpenVobSet(const CDVDRead& session, uint32_t vts) {
    const DvdNavigation* navigation = session.Navigation();
    std::unique_ptr<VobSet> set;
    if (navigation && navigation->kind != DiscKind::Folder)
        set = std::make_unique<DiscVobSet>(navigation->root, VobFolder(session.Path()), vts);
    else
        set = std::make_unique<FolderVobSet>(VobFolder(session.Path()), vts);
    if (!session.partProbes) session.partProbes = std::make_shared<PartProbes>();
    set->ShareProbes(session.partProbes.get());
    return set;
}
