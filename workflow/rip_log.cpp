/*
 * Writes a rip log as lines of "key: value", reads one back, and checks the files it names against
 * what is on disk. RipLogText and ParseRipLog are each other's inverse and must change together:
 * facts of the run come first, then one block per file, then "end". DecodedSums gets a file's sums
 * by decoding it and hashing its bytes. Verify spreads the log's files over threads and compares
 * such sums with the logged ones; it does not judge the log's paths or status itself, so a caller
 * asks LogRefusal and UnfinishedRun for that.
 */
#include "workflow/rip_log.h"

#include <algorithm>

#include <thread>

#include <atomic>

#include <corvane/checksum.h>
#include <kestrin/kestrin.h>

#include <charconv>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>

#include "interface/engine.h"
#include "platform/platform.h"

namespace workflow {

namespace fs = std::filesystem;

namespace {

// The key of the first line that is not a comment; its value is the format's version.
constexpr const char* kMagic = "kestrin-rip-log";
constexpr int kVersion = 1;
// 16 MiB, the most ReadRipLog loads into memory.
constexpr std::uintmax_t kMostBytes = 16u << 20;

// Keeps a value on one line: a line break becomes the two characters \n, and a backslash is
// doubled so that Unescaped can tell the two apart. Bytes are taken as unsigned, so those of UTF-8
// from 0x80 up are not mistaken for control characters and pass unchanged.
std::string Escaped(const std::string& value) {
    std::string out;
    for (unsigned char c : value) {
        if (c == '\\') out += "\\\\";
        else if (c == '\n') out += "\\n";
        else if (c == '\r') out += "\\r";
        else if (c == '\t') out += "\\t";
        else if (c < 0x20 || c == 0x7F) {
            // Room for four characters, such as \x1b, and the closing NUL.
            char hex[5];
            std::snprintf(hex, sizeof hex, "\\x%02x", c);
            out += hex;
        } else {
            out.push_back(static_cast<char>(c));
        }
    }
    return out;
}

int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Undoes Escaped. False for a backslash at the very end, an unknown letter after one, or \x
// without two hex digits; *out then holds only the part read so far.
bool Unescaped(const std::string& value, std::string* out) {
    out->clear();
    for (size_t i = 0; i < value.size(); ++i) {
        if (value[i] != '\\') {
            out->push_back(value[i]);
            continue;
        }
        if (++i >= value.size()) return false;
        switch (value[i]) {
            case '\\': out->push_back('\\'); break;
            case 'n': out->push_back('\n'); break;
            case 'r': out->push_back('\r'); break;
            case 't': out->push_back('\t'); break;
            case 'x': {
                // The bounds are tested before each digit is read, so a value cut off after \x
                // fails instead of being read past its end. \x1b gives 1 and 11, so 1 * 16 + 11 =
                // 27.
                const int high = i + 1 < value.size() ? HexDigit(value[i + 1]) : -1;
                const int low = i + 2 < value.size() ? HexDigit(value[i + 2]) : -1;
                if (high < 0 || low < 0) return false;
                out->push_back(static_cast<char>(high * 16 + low));
                i += 2;
                break;
            }
            default: return false;
        }
    }
    return true;
}

// Every digit, however large the value: a number cut short would not read
// back.
std::string Seconds(double seconds) {
    // The first call only counts the characters: 1.5 gives "1.500", so 5. The second is told one
    // more, because snprintf also writes a NUL, which lands on the string's own terminator.
    std::string text(static_cast<size_t>(std::snprintf(nullptr, 0, "%.3f", seconds)), '\0');
    std::snprintf(text.data(), text.size() + 1, "%.3f", seconds);
    return text;
}

// The whole text must be the number: "", "12a" and " 5" fail, and so does a value too large for
// the type. *value may have been set even on failure, as "12a" stores 12.
template <typename Number>
bool ParseNumber(const std::string& text, Number* value) {
    const char* end = text.data() + text.size();
    const auto [at, failure] = std::from_chars(text.data(), end, *value);
    return failure == std::errc() && at == end;
}

// "A-B" into two numbers.
template <typename Number>
bool ParsePair(const std::string& text, Number* first, Number* last) {
    // The search starts at 1 so that a minus sign in front of the first number is not taken for
    // the separator: "-0.500-1.250" splits at index 6.
    const size_t dash = text.find('-', 1);
    return dash != std::string::npos && ParseNumber(text.substr(0, dash), first) &&
           ParseNumber(text.substr(dash + 1), last);
}

// Capitals are refused because sums are compared as text, and LowerHex writes small letters only.
bool IsHex(const std::string& text, size_t digits) {
    if (text.size() != digits) return false;
    for (char c : text)
        if (HexDigit(c) < 0 || (c >= 'A' && c <= 'F')) return false;
    return true;
}

// Two digits per byte, the high half first: 0x3F gives "3f".
std::string LowerHex(const uint8_t* bytes, size_t count) {
    static const char kDigits[] = "0123456789abcdef";
    std::string text;
    for (size_t i = 0; i < count; ++i) {
        text.push_back(kDigits[bytes[i] >> 4]);
        text.push_back(kDigits[bytes[i] & 15]);
    }
    return text;
}

// Only the value is escaped, so a key must be plain text without ": " in it.
void Line(std::string* out, const char* key, const std::string& value) {
    *out += key;
    *out += ": ";
    *out += Escaped(value);
    *out += '\n';
}

}  // namespace

// The order matters to ParseRipLog: the version line must come before any other key, and after the
// first "file" line a key belongs to the latest file, so the run's own facts have to stand above
// the files.
std::string RipLogText(const RipLog& log) {
    std::string out = "# Written by the kestrin command; `kestrin verify` checks the files it names.\n";
    Line(&out, kMagic, std::to_string(kVersion));
    Line(&out, "program", log.program);
    // The parser splits at the first space, so the name must hold none; the version may. The same
    // goes for the file names of the ifo-md5 lines.
    for (const auto& [name, version] : log.libraries) Line(&out, "library", name + " " + version);
    Line(&out, "source-kind", log.sourceKind);
    Line(&out, "source-path", log.sourcePath);
    Line(&out, "source-label", log.sourceLabel);
    for (const auto& [name, md5] : log.ifoMd5) Line(&out, "ifo-md5", name + " " + md5);
    for (const std::string& option : log.options) Line(&out, "option", option);
    if (!log.status.empty()) Line(&out, "status", log.status);
    for (const RipLogFile& file : log.files) {
        out += '\n';
        Line(&out, "file", file.path);
        Line(&out, "title", std::to_string(file.title));
        Line(&out, "chapters", std::to_string(file.firstChapter) + "-" + std::to_string(file.lastChapter));
        Line(&out, "stream", std::to_string(file.stream));
        Line(&out, "codec", file.codec);
        Line(&out, "mode", file.encoded ? "encode" : "copy");
        Line(&out, "samples", std::to_string(file.sums.samples));
        Line(&out, "sample-rate", std::to_string(file.sums.sampleRate));
        // For people reading the log: 96000 samples at 48000 Hz show as "2.000". ParseRipLog
        // passes over this line, as the samples and the rate already say it.
        const double seconds =
            file.sums.sampleRate ? static_cast<double>(file.sums.samples) / file.sums.sampleRate : 0.0;
        Line(&out, "seconds", Seconds(seconds));
        Line(&out, "md5", file.sums.md5);
        Line(&out, "crc32", file.sums.crc32);
        if (!file.sums.sha256.empty()) Line(&out, "sha256", file.sums.sha256);
        // Sectors, a space, then the times, as in "damaged: 100-115 12.500-12.750". ParseRipLog
        // splits at that space and reads each half as a pair.
        for (const SectorRange& range : file.sectors)
            Line(&out, range.kind == SectorRange::Kind::Damaged ? "damaged" : "skipped",
                 std::to_string(range.firstSector) + "-" + std::to_string(range.lastSector) + " " +
                     Seconds(range.startSeconds) + "-" + Seconds(range.endSeconds));
        if (file.damagedSectors) Line(&out, "damaged-sectors", std::to_string(file.damagedSectors));
        for (const std::string& warning : file.warnings) Line(&out, "warning", warning);
        // The key alone sets the flag when read back; its value is for people.
        if (file.kept) Line(&out, "kept", "already complete");
    }
    // Lets the parser tell a whole log from one cut off between two lines.
    out += "end\n";
    return out;
}

bool ParseRipLog(const std::string& text, RipLog* log, std::string* error) {
    // Filled apart and moved out at the end, so a log that is refused leaves *log as it was.
    RipLog parsed;
    bool versionSeen = false, ended = false;
    // The file that the keys belong to; null while still among the run's own facts. It points into
    // parsed.files, which may move its elements as it grows, so it is set anew right after each
    // addition.
    RipLogFile* file = nullptr;
    std::istringstream lines(text);
    size_t number = 0;
    // Returns false so that a caller can write "return fail(...)", with the number of the current
    // line put in front.
    auto fail = [&](const std::string& why) {
        *error = "line " + std::to_string(number) + ": " + why;
        return false;
    };
    for (std::string line; std::getline(lines, line);) {
        ++number;
        // Takes logs whose line ends became "\r\n". Nothing of a value is lost, since Escaped
        // writes a carriage return in a value as \r.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.empty() || line[0] == '#') continue;
        // Blank lines and comments were passed over above, so they may still follow "end".
        if (ended) return fail("text after the \"end\" line");
        if (line == "end") {
            ended = true;
            continue;
        }
        // The first ": " divides, so a value may hold more of them: "warning: a: b" has the value
        // "a: b". An empty value still needs the space after the colon.
        const size_t colon = line.find(": ");
        if (colon == std::string::npos) return fail("not a \"key: value\" line");
        const std::string key = line.substr(0, colon);
        std::string value;
        if (!Unescaped(line.substr(colon + 2), &value)) return fail("a broken \\ escape");
        // The first line that counts must name the format, so that another kind of text is refused
        // before its keys are looked at.
        if (!versionSeen) {
            int version = 0;
            if (key != kMagic) return fail("not a kestrin rip log");
            if (!ParseNumber(value, &version) || version != kVersion)
                return fail("a rip log of format " + value + ", this reader knows format 1");
            versionSeen = true;
            continue;
        }
        // For values of two parts. Without a space, head is the whole value and tail is empty,
        // which the checks on tail then refuse.
        const size_t space = value.find(' ');
        const std::string head = value.substr(0, space);
        const std::string tail = space == std::string::npos ? std::string() : value.substr(space + 1);
        if (key == "file") {
            if (value.empty()) return fail("a file without a path");
            parsed.files.emplace_back();
            file = &parsed.files.back();
            file->path = value;
            continue;
        }
        if (!file) {
            if (key == "program") parsed.program = value;
            else if (key == "library") parsed.libraries.emplace_back(head, tail);
            else if (key == "source-kind") parsed.sourceKind = value;
            else if (key == "source-path") parsed.sourcePath = value;
            else if (key == "source-label") parsed.sourceLabel = value;
            else if (key == "ifo-md5") {
                if (!IsHex(tail, 32)) return fail("ifo-md5 wants a file name and 32 hex digits");
                parsed.ifoMd5.emplace_back(head, tail);
            } else if (key == "option") parsed.options.push_back(value);
            else if (key == "status") parsed.status = value;
            continue;  // a fact of a later format
        }
        // Stays true for a key not listed below, so an unknown fact of a file is passed over, as
        // one of the run is above.
        bool good = true;
        if (key == "title") good = ParseNumber(value, &file->title);
        else if (key == "chapters") good = ParsePair(value, &file->firstChapter, &file->lastChapter);
        else if (key == "stream") good = ParseNumber(value, &file->stream);
        else if (key == "codec") file->codec = value;
        else if (key == "mode") {
            good = value == "copy" || value == "encode";
            file->encoded = value == "encode";
        } else if (key == "samples") good = ParseNumber(value, &file->sums.samples);
        else if (key == "sample-rate") good = ParseNumber(value, &file->sums.sampleRate);
        else if (key == "md5") {
            good = IsHex(value, 32);
            file->sums.md5 = value;
        } else if (key == "crc32") {
            good = IsHex(value, 8);
            file->sums.crc32 = value;
        } else if (key == "sha256") {
            good = IsHex(value, 64);
            file->sums.sha256 = value;
        } else if (key == "damaged" || key == "skipped") {
            SectorRange range;
            range.kind = key == "damaged" ? SectorRange::Kind::Damaged : SectorRange::Kind::Skipped;
            // "100-115 12.500-12.750" has the sectors in head and the seconds in tail. Both must
            // read whole, or the line is refused.
            good = ParsePair(head, &range.firstSector, &range.lastSector) &&
                   ParsePair(tail, &range.startSeconds, &range.endSeconds);
            file->sectors.push_back(range);
        } else if (key == "damaged-sectors") good = ParseNumber(value, &file->damagedSectors);
        else if (key == "warning") file->warnings.push_back(value);
        else if (key == "kept") file->kept = true;
        if (!good) return fail("a " + key + " that cannot be read: '" + value + "'");
    }
    // Reached by a text that is empty or holds only comments.
    if (!versionSeen) return fail("not a kestrin rip log");
    if (!ended) return fail("the log ends before its \"end\" line (cut short?)");
    // Verify compares these three for each file, so an entry without them could not be checked. A
    // missing sha256 is allowed: that comparison is left out then.
    for (const RipLogFile& each : parsed.files)
        if (each.sums.md5.empty() || each.sums.crc32.empty() || each.sums.sampleRate == 0) {
            *error = "the file " + each.path + " has no md5, crc32 or sample-rate in the log";
            return false;
        }
    *log = std::move(parsed);
    return true;
}

bool WriteRipLog(const std::string& path, const RipLog& log, std::string* error) {
    // An older log at this path is emptied here, before the new text is written. Binary mode keeps
    // the line ends as "\n".
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    if (file) file << RipLogText(log);
    // Closing writes out what is still buffered, so a full disk may show only now; that is why the
    // stream is tested again afterwards.
    if (file) file.close();
    if (!file) {
        *error = "cannot write the rip log " + path;
        return false;
    }
    return true;
}

bool ReadRipLog(const std::string& path, RipLog* log, std::string* error) {
    std::error_code failure;
    // Looked at before it is opened, since opening a FIFO could wait for a writer that does not
    // come.
    const fs::file_status status = fs::status(path, failure);
    if (failure || !fs::is_regular_file(status)) {
        *error = path + (fs::exists(status) ? " is not a regular file" : " does not exist");
        return false;
    }
    // Asked before reading, because the whole file is taken into one string below.
    if (fs::file_size(path, failure) > kMostBytes || failure) {
        *error = path + " is larger than a rip log can be";
        return false;
    }
    std::ifstream file(path, std::ios::binary);
    if (!file) {
        *error = "cannot read " + path;
        return false;
    }
    // The extra parentheses around the first iterator are needed: without them this line would
    // declare a function.
    const std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    if (!ParseRipLog(text, log, error)) {
        *error = path + ", " + *error;
        return false;
    }
    return true;
}

// The md5 and crc32 are those of the decoded audio, the sha256 that of the file's bytes. A changed
// tag thus alters only the last, while changed samples alter the first two as well.
bool DecodedSums(const std::string& path, AudioSums* sums, std::string* error) {
    CorvaneChecksum sum;
    if (!kestrin::ConverterAvailable()) {
        *error = "the converter (libcorvane.so.0) cannot be loaded";
        return false;
    }
    const uint32_t result = kestrin::ChecksumFile(path, &sum);
    if (result != CORVANE_OK) {
        char code[16];
        std::snprintf(code, sizeof code, "0x%08X", result);
        *error = "no audio that decodes (" + std::string(code) + ")";
        return false;
    }
    // Packets that were refused are counted apart from the result code, so CORVANE_OK alone is not
    // enough; a single one makes the file fail.
    if (sum.decode_errors > 0) {
        *error = std::to_string(sum.decode_errors) + " packets do not decode";
        return false;
    }
    sums->samples = sum.samples;
    sums->sampleRate = sum.sample_rate;
    sums->md5 = LowerHex(sum.md5, sizeof sum.md5);
    char crc[9];
    // Padded with zeros to the 8 digits ParseRipLog wants: 0x1a2b gives "00001a2b".
    std::snprintf(crc, sizeof crc, "%08x", sum.crc32);
    sums->crc32 = crc;
    sums->sha256 = FileSha256Hex(path);
    if (sums->sha256.empty()) {
        *error = "its bytes cannot be read";
        return false;
    }
    return true;
}

// Empty when the file cannot be read. An empty text equals no logged sum of 64 digits, so a
// comparison with one fails as it should.
std::string FileSha256Hex(const std::string& path) {
    uint8_t sha256[32];
    if (kestrin::FileSha256(path, sha256) != CORVANE_OK) return {};
    return LowerHex(sha256, sizeof sha256);
}

namespace {

// A logged path as verify opens it: relative ones from baseFolder.
std::string Joined(const std::string& path, const std::string& baseFolder) {
    const fs::path logged(path);
    // With an empty baseFolder a relative path stays as it is and counts from the current folder.
    return logged.is_absolute() || baseFolder.empty() ? path : (fs::path(baseFolder) / logged).string();
}

// The path with links, "." and ".." resolved as far as it exists, for
// comparing where paths lead.
fs::path Resolved(const std::string& path) {
    std::error_code failure;
    fs::path resolved = fs::weakly_canonical(fs::absolute(path.empty() ? "." : path, failure), failure);
    // Where links cannot be followed, the path is tidied by its text alone, so there is still
    // something to compare.
    return failure ? fs::absolute(path.empty() ? "." : path, failure).lexically_normal() : resolved;
}

// Compares whole path parts, not characters: seen from /rips/disc1, /rips/disc10 is "../disc10"
// and so outside, though its text begins the same. The folder itself gives "." and counts as
// within; paths with no common root give an empty result and do not. Both paths should come from
// Resolved.
bool Within(const fs::path& path, const fs::path& folder) {
    const fs::path relative = path.lexically_relative(folder);
    return !relative.empty() && *relative.begin() != "..";
}

}  // namespace

// Gives the first reason found, in the log's order, or empty when there is none. An empty log is
// refused because Verify would return no results for it, which could pass for a log without
// differences.
std::string LogRefusal(const RipLog& log, const std::string& baseFolder, bool allowOutside) {
    if (log.files.empty()) return "the log names no file, so it vouches for none";
    const fs::path folder = Resolved(baseFolder);
    std::vector<fs::path> seen;
    for (const RipLogFile& file : log.files) {
        for (unsigned char c : file.path)
            if (c < 0x20 || c == 0x7F)
                return "the log names a file whose path holds a control byte: " + Escaped(file.path);
        // Compared after links are resolved: "a.flac" and "./a.flac" count as the same file, and a
        // link in the folder that leads out of it counts as outside.
        const fs::path resolved = Resolved(Joined(file.path, baseFolder));
        for (const fs::path& earlier : seen)
            if (earlier == resolved) return "the log names " + file.path + " more than once";
        seen.push_back(resolved);
        if (!allowOutside && !Within(resolved, folder))
            return "the log names " + file.path + ", which is outside its folder " + folder.string() +
                   " (--allow-outside checks it all the same)";
    }
    return {};
}

// Empty for any other status, including none at all.
std::string UnfinishedRun(const RipLog& log) {
    if (log.status != "failed" && log.status != "stopped") return {};
    return "the run this log records " + std::string(log.status == "failed" ? "failed" : "was stopped") +
           " (status: " + log.status + "), so its files may not be all it was to write";
}

namespace {

// One file of the log against what is there now.
VerifyResult VerifyFile(const RipLogFile& file, const std::string& baseFolder, const ChecksumFn& checksum) {
    // The tests run from the coarsest to the finest and the first that fails sets the status, so
    // each later one may rely on those before it. When none fails, the status stays the one a new
    // VerifyResult has.
    VerifyResult result;
    result.path = Joined(file.path, baseFolder);
    AudioSums found;
    std::string why;
    using Status = VerifyResult::Status;
    // Looked at, never opened, before it is decoded: a FIFO would hold
    // the decoder's open for ever.
    const platform::EntryKind kind = platform::KindOf(result.path.c_str());
    if (kind == platform::EntryKind::None) {
        result.status = Status::Missing;
        result.detail = "missing";
    } else if (kind != platform::EntryKind::File) {
        result.status = Status::NotRegular;
        result.detail = kind == platform::EntryKind::Folder ? "a folder, not a regular file"
                                                             : "not a regular file (a FIFO, device or socket)";
    } else if (!checksum(result.path, &found, &why)) {
        result.status = Status::Unreadable;
        result.detail = "does not decode: " + why;
    } else if (found.samples != file.sums.samples || found.sampleRate != file.sums.sampleRate) {
        // Tested before the sums, which would differ as well: the two lengths tell the user more
        // than two checksums.
        result.status = Status::LengthDiffers;
        result.detail = std::to_string(found.samples) + " samples at " + std::to_string(found.sampleRate) +
                        " Hz, the log says " + std::to_string(file.sums.samples) + " at " +
                        std::to_string(file.sums.sampleRate) + " Hz";
    } else if (found.md5 != file.sums.md5 || found.crc32 != file.sums.crc32) {
        result.status = Status::ChecksumDiffers;
        result.detail = "md5 " + found.md5 + " crc32 " + found.crc32 + ", the log says md5 " + file.sums.md5 +
                        " crc32 " + file.sums.crc32;
    } else if (!file.sums.sha256.empty() && found.sha256 != file.sums.sha256) {
        // Reached only when the decoded audio matches, so the difference lies elsewhere in the
        // file, such as in its tags.
        result.status = Status::BytesDiffer;
        result.detail = "sha256 " + found.sha256 + ", the log says " + file.sums.sha256;
    }
    return result;
}

}  // namespace

std::vector<VerifyResult> Verify(const RipLog& log, const std::string& baseFolder, const ChecksumFn& checksum,
                                 unsigned workers) {
    // Each file is decoded on its own: the files go side by side, one per
    // worker, and the results keep the log's order.
    std::vector<VerifyResult> results(log.files.size());
    // Shared by the threads: each fetch_add hands out an index once, so no two threads take the
    // same file or write the same slot of results, and no lock is needed. checksum is called from
    // several threads at once and must allow that.
    std::atomic<size_t> next{0};
    auto work = [&] {
        for (size_t i = next.fetch_add(1); i < log.files.size(); i = next.fetch_add(1))
            results[i] = VerifyFile(log.files[i], baseFolder, checksum);
    };
    // No more threads than files: 8 workers for 3 files make 3. hardware_concurrency may return 0
    // when it cannot tell, and a log may be empty; the outer max makes both 1.
    const unsigned threads = std::max(1u, std::min<unsigned>(workers ? workers : std::thread::hardware_concurrency(),
                                                            static_cast<unsigned>(log.files.size())));
    std::vector<std::thread> pool;
    // Starts at 1 because the calling thread does a share itself: 3 threads are 2 in the pool and
    // this one.
    for (unsigned t = 1; t < threads; ++t) pool.emplace_back(work);
    work();
    // Joined before returning, as the threads use next, results and the caller's arguments by
    // reference.
    for (std::thread& thread : pool) thread.join();
    return results;
}

const char* VerifyStatusKey(VerifyResult::Status status) {
    using Status = VerifyResult::Status;
    // Without a default case a compiler can warn when a status is added but has no key here.
    // "unknown" is left for a value outside the enum.
    switch (status) {
        case Status::Match: return "match";
        case Status::Missing: return "missing";
        case Status::NotRegular: return "not_regular";
        case Status::Unreadable: return "unreadable";
        case Status::LengthDiffers: return "length_differs";
        case Status::ChecksumDiffers: return "checksum_differs";
        case Status::BytesDiffer: return "bytes_differ";
    }
    return "unknown";
}

}  // namespace workflow
