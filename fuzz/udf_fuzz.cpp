// The disc image path (libdvdread's UDF reader under the open, the scan,
// the volume label and the VOB look-ups) on sample disc images whose file
// system structures are changed. Each image is copied once into the
// process's folder; each input patches the copy in place and the patches
// are undone after the run. Input: one byte choosing the image, then, for
// each of the image's structure sectors in order (every sector before the
// first IFO that holds anything: ISO 9660 and UDF descriptors, file
// entries and folders), the sector's first kPatchBytes bytes.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz/fuzz_support.h"

namespace {

constexpr size_t kSector = 2048;
constexpr size_t kPatchBytes = 512;
// A folder-named image and one whose names are all lower case.
const char* const kImages[] = {"ntsc43/disc.iso", "pal169/lower.iso"};

struct Image {
    std::string path;
    int fd = -1;
    std::vector<uint32_t> structure;               // sector numbers
    std::vector<std::vector<uint8_t>> original;    // their first kPatchBytes bytes
};

std::vector<Image>& Images() {
    static std::vector<Image> images = [] {
        std::vector<Image> made;
        for (const char* name : kImages) {
            const int in = open((std::string(KESTRIN_FUZZ_DISC_ROOT) + "/" + name).c_str(), O_RDONLY);
            if (in < 0) continue;
            Image image;
            image.path = fuzz::Folder() + std::to_string(made.size()) + ".iso";
            image.fd = open(image.path.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600);
            std::vector<uint8_t> sector(kSector);
            for (uint32_t n = 0;; ++n) {
                if (read(in, sector.data(), kSector) != static_cast<ssize_t>(kSector)) break;
                if (write(image.fd, sector.data(), kSector) != static_cast<ssize_t>(kSector)) std::abort();
                if (std::memcmp(sector.data(), "DVDVIDEO-", 9) == 0) break;  // the first IFO: the rest is copied whole
                if (std::any_of(sector.begin(), sector.end(), [](uint8_t b) { return b != 0; })) {
                    image.structure.push_back(n);
                    image.original.emplace_back(sector.begin(), sector.begin() + kPatchBytes);
                }
            }
            ssize_t got;
            while ((got = read(in, sector.data(), kSector)) > 0)
                if (write(image.fd, sector.data(), static_cast<size_t>(got)) != got) std::abort();
            close(in);
            made.push_back(std::move(image));
        }
        if (made.empty()) std::abort();
        return made;
    }();
    return images;
}

void Patch(const Image& image, size_t i, const uint8_t* bytes, size_t size) {
    if (pwrite(image.fd, bytes, size, static_cast<off_t>(image.structure[i]) * kSector) != static_cast<ssize_t>(size))
        std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::Input in(data, size);
    const std::vector<Image>& images = Images();
    const Image& image = images[in.Take<uint8_t>() % images.size()];
    size_t patched = 0;
    for (; patched < image.structure.size() && in.size() > 0; ++patched) {
        const size_t n = std::min(kPatchBytes, in.size());
        Patch(image, patched, in.data(), n);
        in.Skip(n);
    }

    if (KESTRIN_DISC disc = Kestrin_OpenFolder(image.path.c_str())) {
        Kestrin_Scan(disc, 0, 0, 0, 0);
        fuzz::ReadTitles(disc);
        const uint32_t titles = std::min<uint32_t>(Kestrin_GetTitleCount(disc), 99);
        for (uint32_t t = 1; t <= titles; ++t) {
            for (uint32_t c = 0; c <= std::min<uint32_t>(Kestrin_GetTitleChaptersCount(disc, t), 3); ++c) {
                uint32_t count = 0;
                VobLocation records[10];
                if (Kestrin_VOBLocate(disc, t, c, &count, records) == KESTRIN_OK) FUZZ_CHECK(count <= 10);
                uint8_t hms[3];
                Kestrin_VOBLocateTime(disc, t, c, hms);
            }
        }
        Kestrin_Close(disc);
    }

    for (size_t i = 0; i < patched; ++i) Patch(image, i, image.original[i].data(), kPatchBytes);
    return 0;
}
