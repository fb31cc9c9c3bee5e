// The converter's staged output as Windows sees it: bytes written as given
// (no line-feed translation), the temporary file beside the destination
// whichever separator the path uses, an existing destination never
// replaced, staged names kept within MAX_PATH, and positions past 2 GiB. The large file is sparse: the test seeks past 2 GiB
// and writes there.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include "staged_output.h"

extern "C" {
#include <libavformat/avio.h>
}

namespace {

namespace fs = std::filesystem;

class Folder {
public:
    Folder() {
        std::random_device entropy;
        path_ = fs::temp_directory_path() / ("kestrin-staged-" + std::to_string(entropy()));
        fs::create_directories(path_);
    }
    ~Folder() {
        std::error_code ignored;
        fs::remove_all(path_, ignored);
    }
    const fs::path& path() const { return path_; }
    // Every entry of the folder, by name.
    std::vector<std::string> Names() const {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(path_)) names.push_back(entry.path().filename().string());
        return names;
    }

private:
    fs::path path_;
};

std::string Contents(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

void Put(AVIOContext* io, const std::string& bytes) {
    avio_write(io, reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
}

struct SeparatorCase {
    const char* name;
    char separator;
};

class StagedOutputPaths : public ::testing::TestWithParam<SeparatorCase> {};

TEST_P(StagedOutputPaths, WritesBytesUnchangedBesideTheDestinationAndNeverReplaces) {
    Folder folder;
    const fs::path target = folder.path() / "out.wav";
    std::string destination = folder.path().string() + GetParam().separator + "out.wav";
    {
        corvane::StagedOutput output(destination);
        ASSERT_TRUE(output.open());
        Put(output.io(), "a\nb\r\n\x1a" "end");
        // Until the commit the new bytes are in one staged file in the same
        // folder.
        EXPECT_EQ(folder.Names().size(), 1u);
        ASSERT_TRUE(output.commit());
    }
    EXPECT_EQ(Contents(target), std::string("a\nb\r\n\x1a" "end"));
    EXPECT_EQ(folder.Names(), std::vector<std::string>{"out.wav"});

    // A destination that exists by the time of the commit stays as it was.
    {
        corvane::StagedOutput output(destination);
        ASSERT_TRUE(output.open());
        Put(output.io(), "newer");
        EXPECT_FALSE(output.commit());
    }
    EXPECT_EQ(Contents(target), std::string("a\nb\r\n\x1a" "end"));
    EXPECT_EQ(folder.Names(), std::vector<std::string>{"out.wav"});
}

// A folder so deep that the staged name would pass MAX_PATH: refused before
// anything is written, and nothing is left.
TEST(StagedOutput, StagedNameBeyondMaxPathIsRefused) {
    Folder folder;
    const std::string base = folder.path().string() + "\\";
    const std::string deep = base + std::string(240 - base.size(), 'd');
    ASSERT_TRUE(fs::create_directory(deep));
    corvane::StagedOutput output(deep + "\\o.wav");
    EXPECT_FALSE(output.open());
    EXPECT_TRUE(fs::is_empty(deep));
}

INSTANTIATE_TEST_SUITE_P(Separators, StagedOutputPaths,
                         ::testing::Values(SeparatorCase{"backslash", '\\'}, SeparatorCase{"slash", '/'}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(StagedOutput, PositionsPastTwoGibibytes) {
    Folder folder;
    const fs::path target = folder.path() / "large.wav";
    const int64_t far = (int64_t{1} << 31) + 4096;
    {
        corvane::StagedOutput output(target.string());
        ASSERT_TRUE(output.open());
        AVIOContext* io = output.io();
        Put(io, "head");
        ASSERT_EQ(avio_seek(io, far, SEEK_SET), far);
        Put(io, "tail");
        // A muxer finishing its header goes back to the start.
        ASSERT_EQ(avio_seek(io, 0, SEEK_SET), 0);
        Put(io, "HEAD");
        avio_flush(io);
        EXPECT_EQ(avio_size(io), far + 4);
        ASSERT_TRUE(output.commit());
    }
    ASSERT_EQ(static_cast<int64_t>(fs::file_size(target)), far + 4);
    std::ifstream in(target, std::ios::binary);
    char bytes[5] = {};
    in.read(bytes, 4);
    EXPECT_STREQ(bytes, "HEAD");
    in.seekg(far);
    in.read(bytes, 4);
    EXPECT_STREQ(bytes, "tail");
}

TEST(StagedOutput, NoFolderNoFile) {
    Folder folder;
    corvane::StagedOutput output((folder.path() / "missing" / "out.wav").string());
    EXPECT_FALSE(output.open());
    EXPECT_TRUE(folder.Names().empty());
}

}  // namespace
