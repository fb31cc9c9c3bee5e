// The disc list of a run and its --recursive walk on arbitrary folder
// trees. Input: entries of a kind byte, a parent byte (an earlier folder,
// by its number; 0 is the walk's root), a name length byte and the name.
// Kinds: a folder, a file, a link to an earlier entry, a link to nothing.
// Every disc listed lies inside the root, once, in name order, and is a
// disc folder or an image.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "workflow/disc_list.h"
#include "fuzz/fuzz_support.h"

namespace {

namespace fs = std::filesystem;

std::string Upper(std::string text) {
    for (char& c : text) c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
    return text;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::Input in(data, size);
    const fs::path root = fs::path(fuzz::Folder()) / "tree";
    std::error_code ec;
    fs::remove_all(root, ec);
    fs::create_directory(root, ec);
    std::vector<fs::path> folders{root}, entries{root};
    while (in.size() >= 3 && entries.size() < 64) {
        const uint8_t kind = in.Take<uint8_t>() % 4;
        const fs::path& parent = folders[in.Take<uint8_t>() % folders.size()];
        const size_t length = std::min<size_t>(in.Take<uint8_t>() % 24 + 1, in.size());
        std::string name(reinterpret_cast<const char*>(in.data()), length);
        in.Skip(length);
        for (char& c : name)
            if (c == '/' || c == '\0') c = '_';
        if (name.empty() || name == "." || name == "..") continue;
        const fs::path path = parent / name;
        switch (kind) {
            case 0:
                if (fs::create_directory(path, ec)) folders.push_back(path);
                break;
            case 1:
                fuzz::WriteFile(path.string(), nullptr, 0);
                break;
            case 2:
                fs::create_symlink(entries[name.size() % entries.size()], path, ec);
                break;
            default:
                fs::create_symlink(root / "nothing", path, ec);
                break;
        }
        entries.push_back(path);
    }

    std::vector<std::string> discs;
    std::string error;
    if (!workflow::ListDiscs({root.string()}, true, &discs, &error)) {
        FUZZ_CHECK(!error.empty() && discs.empty());
        return 0;
    }
    const std::string prefix = root.string() + "/";
    for (size_t i = 0; i < discs.size(); ++i) {
        const fs::path disc(discs[i]);
        if (discs[i] == root.string()) {  // the root is a disc folder itself
            FUZZ_CHECK(discs.size() == 1);
            continue;
        }
        FUZZ_CHECK(discs[i].compare(0, prefix.size(), prefix) == 0);
        FUZZ_CHECK(discs[i].find("/../") == std::string::npos);
        if (i > 0) FUZZ_CHECK(discs[i - 1] < discs[i]);
        const bool folder = fs::is_directory(disc, ec);
        FUZZ_CHECK(folder || Upper(disc.extension().string()) == ".ISO");
    }
    return 0;
}
