/*
 * Reads a title set's VOBs from a disc folder, where each part is one file found by its built
 * name. An opened source holds its own file and nothing of the set, so it may outlive the set.
 * Opening does not move to the piece's begin: the caller passes offsets within the whole part.
 */
#include "vob/vob_source.h"

#include "interface/session.h"
#include "vob/vob_files.h"

bool FolderVobSet::PartName(int part, std::string* name) const { return VobPartName(folder_, vts_, part, name); }

int64_t FolderVobSet::PartLength(const std::string& name, bool traced) const {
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

std::unique_ptr<VobSet> OpenVobSet(const CDVDRead& session, uint32_t vts) {
    return std::make_unique<FolderVobSet>(VobFolder(session.Path()), vts);
}
