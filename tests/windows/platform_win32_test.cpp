// The Win32 platform layer on its own: names matched regardless of case and
// reported as spelled on disk, 64-bit sizes and positions, buffered writes,
// the data error of a failed read, replacing renames, private folders, the
// registry look-up and the code page conversion for libdvdread; moves that
// never replace, staged files held unshared, and the sweeps that remove
// only what a writer that is gone left behind.
#include <gtest/gtest.h>
#include <windows.h>

#include <cstdint>
#include <cstring>
#include <string>

#include "platform/filesystem_path.h"
#include "platform/platform.h"
#include "tests/support/test_support.h"

namespace {

using test_support::TempFolder;

// The int64_t operand makes the shift 64 bits wide. The value is 5,368,709,120, past 2^32, so a
// size cut to 32 bits would come out as 1,073,741,824 and fail the comparisons.
constexpr int64_t kFiveGiB = int64_t{5} << 30;

// Joins with one backslash and creates nothing. The name may hold separators of its own, so
// "VIDEO_TS\\VTS_01_1.VOB" reaches into a subfolder that the test has to create first.
std::string Win(const TempFolder& folder, const std::string& name) { return folder.path() + "\\" + name; }

void MakeFile(const std::string& path, const std::string& bytes) { test_support::WriteFile(path, bytes); }

// A sparse file of the given size: nothing is written but its end.
void MakeSparse(const std::string& path, int64_t size) {
    HANDLE file = ::CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    // A fatal assertion in a helper returns from the helper only. The calling test goes on, so its
    // own next check has to notice that the file is not as expected.
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    LARGE_INTEGER end;
    end.QuadPart = size;
    // SetEndOfFile cuts or extends the file at the current position, so the pointer has to be
    // moved first. The distance is a 64-bit value, which lets 5 GiB go through in one call.
    ASSERT_TRUE(::SetFilePointerEx(file, end, nullptr, FILE_BEGIN));
    ASSERT_TRUE(::SetEndOfFile(file));
    ::CloseHandle(file);
}

TEST(Win32Files, FindFileMatchesAnyCaseAndGivesTheSpellingOnDisk) {
    TempFolder folder;
    ::CreateDirectoryA(Win(folder, "VIDEO_TS").c_str(), nullptr);
    // The 3000 bytes serve as a mark: the size is compared below to show that the entry found is
    // this file.
    MakeFile(Win(folder, "VIDEO_TS\\VTS_01_1.VOB"), std::string(3000, 'x'));
    struct Case {
        const char* asked;
        bool found;
    } cases[] = {
        {"VIDEO_TS\\VTS_01_1.VOB", true},
        {"video_ts\\vts_01_1.vob", true},
        {"VIDEO_TS/VTS_01_1.vob", true},
        {"VIDEO_TS\\VTS_01_?.VOB", false},  // a pattern is not a name
        {"VIDEO_TS\\*", false},
        {"VIDEO_TS", false},                 // folders are not files
        {"VIDEO_TS\\VTS_01_2.VOB", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.asked);
        platform::FoundFile found;
        const std::string asked = Win(folder, c.asked);
        ASSERT_EQ(platform::FindFile(asked.c_str(), &found), c.found);
        if (!c.found) continue;
        EXPECT_EQ(found.size, 3000);
        // "VTS_01_1.VOB" is 12 characters long, so size() - 12 is where the folder part ends and
        // the name begins.
        EXPECT_EQ(found.path.substr(found.path.size() - 12), "VTS_01_1.VOB");
        // Only the last component takes the spelling on disk; what stands before it comes back as
        // asked. "video_ts\\vts_01_1.vob" gives "video_ts\\VTS_01_1.VOB", and a "/" before the
        // name stays a "/".
        EXPECT_EQ(found.path.substr(0, found.path.size() - 12), asked.substr(0, asked.size() - 12));
    }
    // The "?" of a long path's prefix is no pattern.
    const std::string longForm = "\\\\?\\" + Win(folder, "video_ts");
    std::string foundFolder;
    ASSERT_TRUE(platform::FindFolder(longForm.c_str(), &foundFolder));
    EXPECT_EQ(foundFolder, "\\\\?\\" + Win(folder, "VIDEO_TS"));
    platform::FoundFile found;
    ASSERT_TRUE(platform::FindFile((longForm + "\\vts_01_1.vob").c_str(), &found));
    // Dropping the 8 characters of "VIDEO_TS" and putting "video_ts" back gives the folder as it
    // was asked for, since FindFile respells the file name alone.
    EXPECT_EQ(found.path, foundFolder.substr(0, foundFolder.size() - 8) + "video_ts\\VTS_01_1.VOB");
    // A "?" after the prefix still counts as a pattern, so the prefix must not switch the check
    // off for the rest of the path.
    EXPECT_FALSE(platform::FindFile((longForm + "\\VTS_01_?.VOB").c_str(), &found));
}

TEST(Win32Files, SizesAndPositionsBeyondFourGibibytes) {
    TempFolder folder;
    const std::string path = Win(folder, "big.vob");
    MakeSparse(path, kFiveGiB);
    platform::FoundFile found;
    ASSERT_TRUE(platform::FindFile(path.c_str(), &found));
    EXPECT_EQ(found.size, kFiveGiB);

    platform::File file;
    ASSERT_TRUE(file.OpenRead(path.c_str()));
    // Four bytes before the end, while the read below asks for eight: the count must come back
    // short.
    ASSERT_TRUE(file.Seek(kFiveGiB - 4));
    // Filled with ones so that the zeros compared below can only have come from the file's
    // unwritten tail.
    char bytes[8] = {1, 1, 1, 1, 1, 1, 1, 1};
    // Starts at a value that is not success, so the 0 checked below has to be set by Read itself.
    int error = -1;
    EXPECT_EQ(file.Read(bytes, sizeof bytes, &error), 4u);
    EXPECT_EQ(error, 0);  // the end of the file, not a failure
    EXPECT_EQ(std::string(bytes, 4), std::string(4, '\0'));
    EXPECT_EQ(file.Tell(), kFiveGiB);
}

TEST(Win32Files, BufferedWritesKeepTheirOrderAndPosition) {
    TempFolder folder;
    const std::string path = Win(folder, "out.tmp");
    const std::string large(100 * 1024, 'b');  // more than the write buffer
    {
        platform::File file;
        ASSERT_TRUE(file.OpenWrite(path.c_str()));
        ASSERT_TRUE(file.Write("a\n", 2));
        ASSERT_TRUE(file.Write(large.data(), large.size()));
        ASSERT_TRUE(file.Write("c", 1));
        // 2 + 102,400 + 1 = 102,403: the position counts all bytes handed to Write, whether or not
        // they have left the buffer.
        EXPECT_EQ(file.Tell(), static_cast<int64_t>(3 + large.size()));
        // Offset 1 is the "\n" of the first write. Data still buffered for the old position has to
        // end up there, not at the new one, or the order checked at the end breaks.
        ASSERT_TRUE(file.Seek(1));  // a header rewritten in place
        ASSERT_TRUE(file.Write("\r", 1));
        ASSERT_TRUE(file.Flush());
    }
    EXPECT_EQ(test_support::ReadFile(path), "a\r" + large + "c");
}

// The fault hook receives only an offset-like and a size argument, so the code it should return
// reaches it through this global.
int g_injected = 0;
int InjectError(int64_t, size_t) { return g_injected; }

TEST(Win32Files, AFailedReadReportsItsError) {
    TempFolder folder;
    const std::string path = Win(folder, "damaged.vob");
    MakeFile(path, std::string(4096, 's'));
    platform::File file;
    ASSERT_TRUE(file.OpenRead(path.c_str()));
    // Set before the hook is installed, so that no read can pick up the 0 it starts with.
    g_injected = platform::kDataError;
    platform::SetReadFaultHook(InjectError);
    char buffer[2048];
    int error = 0;
    EXPECT_EQ(file.Read(buffer, sizeof buffer, &error), 0u);
    // The hook is state of the platform layer and would go on failing reads in later tests. The
    // check above is an EXPECT, which does not leave the function, so this line is reached even
    // when it fails.
    platform::SetReadFaultHook(nullptr);
    // The literal ties kDataError to the Win32 number, ERROR_CRC; comparing with the constant
    // would accept whatever value it had.
    EXPECT_EQ(error, 23);
    EXPECT_EQ(platform::LastError(), 23);
}

TEST(Win32Files, FoldersRenamesAndReadability) {
    TempFolder folder;
    const std::string sub = Win(folder, "sub");
    EXPECT_TRUE(platform::CreateFolder(sub.c_str()));
    // A folder that is already there counts as a failure, so a caller can tell that it made the
    // folder itself.
    EXPECT_FALSE(platform::CreateFolder(sub.c_str()));
    EXPECT_TRUE(platform::IsDirectory(sub.c_str()));
    EXPECT_FALSE(platform::CanOpenForReading(sub.c_str()));

    const std::string from = Win(folder, "sub\\new.ac3"), to = Win(folder, "sub\\old.ac3");
    MakeFile(from, "new");
    MakeFile(to, "old");
    EXPECT_TRUE(platform::CanOpenForReading(to.c_str()));
    EXPECT_TRUE(platform::RenameFile(from.c_str(), to.c_str()));  // replaces
    EXPECT_EQ(test_support::ReadFile(to), "new");
    // The source name is gone afterwards: the file was moved, not copied.
    EXPECT_FALSE(platform::CanOpenForReading(from.c_str()));
    EXPECT_TRUE(platform::RemoveFile(to.c_str()));
    EXPECT_FALSE(platform::RemoveFile(to.c_str()));
}

TEST(Win32Files, KindsOfEntriesAndPrivateFoldersRemovedWhole) {
    TempFolder folder;
    const std::string file = Win(folder, "a.vob");
    MakeFile(file, "x");
    EXPECT_EQ(platform::KindOf(file.c_str()), platform::EntryKind::File);
    EXPECT_EQ(platform::KindOf(folder.path().c_str()), platform::EntryKind::Folder);
    EXPECT_EQ(platform::KindOf(Win(folder, "none").c_str()), platform::EntryKind::None);

    platform::File console;
    EXPECT_FALSE(console.OpenRead("NUL"));  // not a file on a disk
    EXPECT_FALSE(console.OpenRead(folder.path().c_str()));

    // Under TMPDIR when it names a folder, refused when it names a file.
    ASSERT_EQ(_putenv_s("TMPDIR", folder.path().c_str()), 0);
    const std::string made = platform::MakePrivateFolder();
    ASSERT_FALSE(made.empty());
    // rfind with position 0 can match only at the start, which makes it a prefix test.
    EXPECT_EQ(made.rfind(folder.path() + "\\kestrin-", 0), 0u) << made;
    // The path ends in a separator, which is why names are appended to it directly below.
    EXPECT_EQ(made.back(), '\\');
    ::CreateDirectoryA((made + "inner").c_str(), nullptr);
    // A file inside a subfolder makes RemoveFolderTree go down a level, as a folder can be removed
    // only once it is empty.
    MakeFile(made + "inner\\zTarnVob.ac3", "bytes");
    MakeFile(made + "zTarnVob.tmp", "bytes");
    EXPECT_TRUE(platform::RemoveFolderTree(made));
    EXPECT_EQ(platform::KindOf(made.c_str()), platform::EntryKind::None);
    ASSERT_EQ(_putenv_s("TMPDIR", file.c_str()), 0);
    EXPECT_TRUE(platform::MakePrivateFolder().empty());
    // TMPDIR still names a file here, which made the call above fail. Passing false gets a folder
    // all the same, so this form does not depend on TMPDIR.
    const std::string system = platform::MakePrivateFolder(false);
    EXPECT_FALSE(system.empty());
    EXPECT_TRUE(platform::RemoveFolderTree(system));
    // An empty value removes the variable from the process environment, so later tests do not
    // inherit it.
    _putenv_s("TMPDIR", "");
}

// Sets a file's or folder's last write time two days back.
void MakeOld(const std::string& path) {
    // FILE_FLAG_BACKUP_SEMANTICS is what lets CreateFile open a folder, and FILE_WRITE_ATTRIBUTES
    // is all the access SetFileTime needs.
    HANDLE handle = ::CreateFileA(path.c_str(), FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                  nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    ASSERT_NE(handle, INVALID_HANDLE_VALUE) << path;
    FILETIME now;
    ::GetSystemTimeAsFileTime(&now);
    ULARGE_INTEGER ticks;
    // The two 32-bit halves are joined so that the subtraction can borrow from the high one.
    ticks.LowPart = now.dwLowDateTime;
    ticks.HighPart = now.dwHighDateTime;
    // File times count units of 100 ns, 10,000,000 to the second. Two days are 172,800 s, or
    // 1,728,000,000,000 units, which needs the 64-bit arithmetic that the ull suffix brings.
    ticks.QuadPart -= 2ull * 24 * 60 * 60 * 10000000;
    FILETIME old{ticks.LowPart, ticks.HighPart};
    EXPECT_TRUE(::SetFileTime(handle, nullptr, nullptr, &old));
    ::CloseHandle(handle);
}

TEST(Win32Publish, MovesNeverReplaceAndReplaceOnlyFiles) {
    TempFolder folder;
    const std::string from = Win(folder, "new"), file = Win(folder, "file"), sub = Win(folder, "sub");
    MakeFile(from, "new");
    MakeFile(file, "old");
    ::CreateDirectoryA(sub.c_str(), nullptr);
    EXPECT_EQ(platform::PublishNoReplace(from.c_str(), file.c_str()), platform::PublishResult::Exists);
    EXPECT_EQ(platform::PublishNoReplace(from.c_str(), sub.c_str()), platform::PublishResult::Exists);
    EXPECT_EQ(test_support::ReadFile(file), "old");
    // The refused replacement must leave the source in place, as the next line moves that same
    // file.
    EXPECT_FALSE(platform::ReplaceRegularFile(from.c_str(), sub.c_str()));
    EXPECT_TRUE(platform::ReplaceRegularFile(from.c_str(), file.c_str()));
    EXPECT_EQ(test_support::ReadFile(file), "new");
    // The successful replacement used up the source, so it is made anew, with other content to
    // tell the two moves apart.
    MakeFile(from, "newer");
    EXPECT_EQ(platform::PublishNoReplace(from.c_str(), Win(folder, "free").c_str()), platform::PublishResult::Done);
    EXPECT_EQ(test_support::ReadFile(Win(folder, "free")), "newer");
    EXPECT_EQ(platform::KindOf(from.c_str()), platform::EntryKind::None);

    platform::OwnedFile staged;
    // Create refuses a name that is taken; `file` exists from the steps above.
    EXPECT_FALSE(staged.Create(file.c_str()));
    ASSERT_TRUE(staged.Create(Win(folder, "staged").c_str()));
    // The count and the size are both 4: "\n" is stored as one byte, with no carriage return
    // added.
    EXPECT_EQ(staged.Write("abc\n", 4), 4);
    EXPECT_EQ(staged.Size(), 4);
    EXPECT_FALSE(platform::RemoveFile(Win(folder, "staged").c_str())) << "held, sharing nothing";
    // The file has to be closed before it is read back, because the open handle shares it with no
    // one.
    EXPECT_TRUE(staged.Close());
    EXPECT_EQ(test_support::ReadFile(Win(folder, "staged")), "abc\n");
}

// Of the four staged names, only `abandoned` has both the expected form and an old write time.
// `young` is recent, `unlike` does not end in eight hex digits, and `held` is recent and still
// open.
TEST(Win32Sweep, RemovesOnlyWhatAGoneWriterLeft) {
    TempFolder folder;
    const std::string prefix = folder.path() + "\\";
    const std::string abandoned = prefix + ".corvane-0123abcd.tmp", young = prefix + ".corvane-89abcdef.tmp",
                      held = prefix + ".corvane-00000000.tmp", unlike = prefix + ".corvane-xyz.tmp";
    for (const std::string& f : {abandoned, young, unlike}) MakeFile(f, "x");
    for (const std::string& f : {abandoned, unlike}) MakeOld(f);
    platform::OwnedFile holder;
    // `held` is left out of the loop that makes the files because Create fails on a name that
    // exists.
    ASSERT_TRUE(holder.Create(held.c_str()));
    platform::SweepAbandonedStaged(prefix, platform::kConverterStagedTag);
    EXPECT_EQ(platform::KindOf(abandoned.c_str()), platform::EntryKind::None);
    for (const std::string& f : {young, held, unlike}) EXPECT_NE(platform::KindOf(f.c_str()), platform::EntryKind::None) << f;

    // Owned folders: a dead owner's goes, a live one's stays.
    ASSERT_EQ(_putenv_s("TMPDIR", folder.path().c_str()), 0);
    const std::string dead = prefix + "kestrin-rip-dead01";
    ::CreateDirectoryA(dead.c_str(), nullptr);
    // The owner file is there but nobody holds it open, which marks the folder's owner as gone.
    // The folder was made just now and is not aged, so its removal cannot depend on its age.
    MakeFile(dead + "\\owner", "");
    MakeFile(dead + "\\zTarnVob.ac3", "left");
    {
        const platform::OwnedFolder live;
        ASSERT_FALSE(live.Path().empty());
        EXPECT_EQ(live.Path().rfind(prefix + "kestrin-rip-", 0), 0u) << live.Path();
        // Nothing here calls a sweep by name: constructing `live` is what removed the dead folder.
        EXPECT_EQ(platform::KindOf(dead.c_str()), platform::EntryKind::None);
        // A second construction while `live` still exists gives its folder the chance to be swept;
        // its owner file must still be there afterwards.
        const platform::OwnedFolder second;
        EXPECT_EQ(platform::KindOf((live.Path() + "owner").c_str()), platform::EntryKind::File);
    }
    _putenv_s("TMPDIR", "");
}

TEST(Win32Registry, ValuesUpToTheBufferSize) {
    const char* key = "SOFTWARE\\Tarnwell\\KestrinPlatformTest";
    HKEY opened = nullptr;
    // Creating a key under HKEY_LOCAL_MACHINE normally takes administrator rights; without them
    // the test stops here.
    ASSERT_EQ(::RegCreateKeyExA(HKEY_LOCAL_MACHINE, key, 0, nullptr, 0, KEY_SET_VALUE, nullptr, &opened, nullptr),
              ERROR_SUCCESS);
    const DWORD number = 0x01020304;
    // One byte more than the four-byte buffer used below, to bring about MoreData.
    const unsigned char five[5] = {1, 0, 0, 0, 1};
    ::RegSetValueExA(opened, "number", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&number), sizeof number);
    ::RegSetValueExA(opened, "five", 0, REG_BINARY, five, sizeof five);
    ::RegSetValueExA(opened, "text", 0, REG_SZ, reinterpret_cast<const BYTE*>("1"), 2);
    ::RegCloseKey(opened);

    struct Case {
        const char* value;
        platform::RegistryStatus status;
        // The size expected after the call. On Ok it is the value's length, 2 for "1" with its
        // NUL. On MoreData and Missing it stays at the 4 passed in, so it does not tell how much
        // room was needed.
        uint32_t size;
        const char* bytes;
    } cases[] = {
        {"number", platform::RegistryStatus::Ok, 4, "\x04\x03\x02\x01"},
        {"text", platform::RegistryStatus::Ok, 2, "1"},
        {"five", platform::RegistryStatus::MoreData, 4, nullptr},
        {"absent", platform::RegistryStatus::Missing, 4, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        unsigned char data[4] = {};
        // The size goes in as the room available and comes out as the result, so it is set again
        // for each case.
        uint32_t size = sizeof data;
        EXPECT_EQ(platform::RegistryQuery("HKEY_LOCAL_MACHINE", key, c.value, data, &size), c.status);
        EXPECT_EQ(size, c.size);
        if (c.bytes) {
            EXPECT_EQ(std::memcmp(data, c.bytes, c.size), 0);
        }
    }
    unsigned char data[4];
    uint32_t size = sizeof data;
    // A missing key gives the same status as a missing value in a key that exists.
    EXPECT_EQ(platform::RegistryQuery("HKEY_LOCAL_MACHINE", "SOFTWARE\\NoSuchKeyHere", "wind", data, &size),
              platform::RegistryStatus::Missing);
    ::RegDeleteKeyA(HKEY_LOCAL_MACHINE, key);
}

TEST(Win32Paths, SeparatorsAndTheCodePageOfLibdvdread) {
    EXPECT_EQ(platform::kPathSeparator, '\\');
    EXPECT_TRUE(platform::IsPathSeparator('\\'));
    EXPECT_TRUE(platform::IsPathSeparator('/'));
    EXPECT_FALSE(platform::IsPathSeparator(':'));
    // The byte 0xFC is "ü" only in code page 1252; under another one the expected results would
    // not hold, so the test stops.
    ASSERT_EQ(::GetACP(), 1252u);
    EXPECT_EQ(platform::DvdreadPath("C:\\M\xFCsik"), "C:\\M\xC3\xBCsik");
    EXPECT_EQ(platform::DvdreadPath("C:\\plain"), "C:\\plain");
    // Long paths go to libdvdread in their plain form where there is one
    // that means the same.
    const std::string deep(MAX_PATH, 'd');
    // Stripping the prefix turns "\\\\?\\UNC\\server" into "\\\\server", with "UNC" matched in
    // either case, and the result is still converted to UTF-8, as the row with 0xFC shows.
    const struct {
        std::string given, expected;
    } cases[] = {
        {"\\\\?\\C:\\disc", "C:\\disc"},
        {"\\\\?\\UNC\\server\\share\\disc", "\\\\server\\share\\disc"},
        {"\\\\?\\unc\\server\\share", "\\\\server\\share"},
        {"\\\\server\\share\\disc", "\\\\server\\share\\disc"},
        {"\\\\?\\C:\\M\xFCsik", "C:\\M\xC3\xBCsik"},
        {"\\\\?\\Volume{0}\\disc", "\\\\?\\Volume{0}\\disc"},  // no plain form
        {"\\\\?\\C:\\" + deep, "\\\\?\\C:\\" + deep},              // too long for one
        {"\\\\?\\", "\\\\?\\"},
    };
    for (const auto& c : cases) EXPECT_EQ(platform::DvdreadPath(c.given), c.expected) << c.given;
}

// std::filesystem and the ...A calls name the same file: the path is read
// in the ANSI code page, here 1252, not byte by byte.
TEST(Win32Paths, FilesystemPathsReadTheAnsiCodePage) {
    ASSERT_EQ(::GetACP(), 1252u);
    // 0x80 tells the two readings apart: code page 1252 makes it U+20AC, while widening byte by
    // byte would give U+0080. For 0xFC both give the same character.
    EXPECT_EQ(platform::FilesystemPath("C:\\M\xFCsik\\\x80.wav").wstring(), L"C:\\M\u00FCsik\\\u20AC.wav");
    EXPECT_EQ(platform::FilesystemPath("").wstring(), L"");
    const TempFolder temp;
    // The folder is made through std::filesystem and then looked up by its narrow path, so both
    // have to arrive at the same name on disk.
    ASSERT_TRUE(std::filesystem::create_directories(platform::FilesystemPath(Win(temp, "M\xFCsik\\a"))));
    EXPECT_EQ(platform::KindOf(Win(temp, "M\xFCsik\\a").c_str()), platform::EntryKind::Folder);
}

// The page server's UTF-8 paths and the ANSI code page's (1252 here): what
// 1252 spells goes both ways; a character it lacks is refused rather than
// replaced by a look-alike (Ł would become L, another folder).
TEST(Win32Paths, PagePathsInTheAnsiCodePage) {
    ASSERT_EQ(::GetACP(), 1252u);
    std::string native, utf8;
    ASSERT_TRUE(platform::NativePathFromUtf8("C:\\M\u00FCsik \u20AC\\VIDEO_TS", &native));
    EXPECT_EQ(native, "C:\\M\xFCsik \x80\\VIDEO_TS");
    ASSERT_TRUE(platform::Utf8FromNativePath(native, &utf8));
    EXPECT_EQ(utf8, "C:\\M\u00FCsik \u20AC\\VIDEO_TS");
    // An empty path is a success, and `native` still holds the previous result, so the comparison
    // also shows that it is overwritten.
    ASSERT_TRUE(platform::NativePathFromUtf8("", &native));
    EXPECT_EQ(native, "");
    // Cyrillic letters and "Ł" are valid UTF-8 without a place in 1252. The last two are not valid
    // UTF-8: 0xFF and 0xFE never occur in it, and 0xC3 lacks the byte that must follow.
    for (const char* refused : {"C:\\\u041C\u0443\u0437\u044B\u043A\u0430", "C:\\\u0141odz", "C:\\\xFF\xFE", "C:\\\xC3"})
        EXPECT_FALSE(platform::NativePathFromUtf8(refused, &native)) << refused;
}

// Only a drive root has a volume label; an unmapped drive has none and asks
// nothing of the user.
TEST(Win32Paths, DriveVolumeLabels) {
    // Each entry misses the form of one letter, a colon and at most a separator: no colon, more
    // after it, a share, a digit, or two letters.
    for (const char* notDrive : {"", "C", "C:x", "C:\\x", "\\\\server\\share", "1:", "CD:"})
        EXPECT_EQ(platform::DriveVolumeLabel(notDrive), "") << notDrive;
    // Both lines take it that the machine has no drive Q:; with one mapped, its label could come
    // back instead.
    EXPECT_EQ(platform::DriveVolumeLabel("Q:"), "");
    EXPECT_EQ(platform::DriveVolumeLabel("q:\\"), "");
}

TEST(Win32Memory, AlignedBlocks) {
    void* block = platform::AllocateAligned(4096, 64 * 2048);
    ASSERT_NE(block, nullptr);
    // A remainder of 0 means the low 12 bits of the address are clear.
    EXPECT_EQ(reinterpret_cast<uintptr_t>(block) % 4096, 0u);
    platform::FreeAligned(block);
}

}  // namespace
