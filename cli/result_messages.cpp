#include "result_messages.h"

#include <corvane/corvane.h>
#include <kestrin/kestrin.h>

#include <cstdio>

namespace cli {

namespace {

struct ResultText {
    uint32_t code;
    const char* text;
};

constexpr ResultText kResultTexts[] = {
    {KESTRIN_OK, "done"},
    {KESTRIN_E_VTSNUM_NO_DISC, "no disc"},
    {KESTRIN_E_LOCATE_TITLE_END, "the title has no sectors on the disc"},
    {KESTRIN_E_LOCATE_CHAPTER_END, "the chapter has no sectors on the disc"},
    {KESTRIN_E_LOCATE_BEYOND_FILES, "the range lies beyond the title set's VOB files (a VOB file is missing)"},
    {KESTRIN_E_LOCATE_BAD_ARGUMENT, "title or chapter out of range"},
    {KESTRIN_E_LOCATE_NO_MEMORY, "out of memory"},
    {KESTRIN_E_TIME_NO_DISC, "no disc"},
    {KESTRIN_E_TIME_NO_OUT, "no place for the time"},
    {KESTRIN_E_TIME_CHAPTER_INFO, "a chapter record could not be read"},
    {KESTRIN_E_TIME_SHARE_INFO, "a chapter record could not be read"},
    {KESTRIN_E_STOPPED, "stopped"},
    {KESTRIN_E_STOPPED_WHILE_PAUSED, "stopped while paused"},
    {KESTRIN_E_EXTRACT_NO_DEST, "no intermediate file name"},
    {KESTRIN_E_EXTRACT_NO_TITLE, "the title has no record on this disc"},
    {KESTRIN_E_EXTRACT_CHAPTER_ORDER, "the first chapter comes after the last"},
    {KESTRIN_E_EXTRACT_TITLE_RANGE, "title out of range, or a title the scan discarded"},
    {KESTRIN_E_EXTRACT_CHAPTER_RANGE, "chapter out of range"},
    {KESTRIN_E_EXTRACT_AUDIO_RANGE, "no such audio stream"},
    {KESTRIN_E_EXTRACT_NO_AUDIO_ID, "the audio stream has no usable stream id"},
    {KESTRIN_E_EXTRACT_TITLE_END, "the title has no sectors on the disc"},
    {KESTRIN_E_EXTRACT_CHAPTER_END, "the chapter has no sectors on the disc"},
    {KESTRIN_E_EXTRACT_RANGE_END, "the chapter range has no sectors on the disc"},
    {KESTRIN_E_EXTRACT_BEYOND_FILES, "the range lies beyond the title set's VOB files (a VOB file is missing)"},
    {KESTRIN_E_EXTRACT_PATH_TOO_LONG, "the temporary file name is too long"},
    {KESTRIN_E_EXTRACT_NEXT_FILE, "VOB file missing or unreadable"},
    {KESTRIN_E_EXTRACT_WRITE, "writing the temporary file failed (disk full?)"},
    {KESTRIN_E_EXTRACT_UNKNOWN_CLASS, "the audio stream's codec is not supported"},
    {KESTRIN_E_EXTRACT_TOO_SHORT, "the audio stream holds too little data in this range"},
    {KESTRIN_E_EXTRACT_ENCRYPTED,
     "the disc is encrypted (CSS); its sectors cannot be read without decryption: rip from the drive or an image "
     "with libdvdcss installed, or from a decrypted copy"},
    {KESTRIN_E_RIP_NO_DISC, "no disc"},
    {KESTRIN_E_RIP_NO_DEST, "no destination file"},
    {KESTRIN_E_RIP_CHAPTER_ORDER, "the first chapter comes after the last"},
    {KESTRIN_E_RIP_NO_FOLDER, "the destination names no folder"},
    {KESTRIN_E_RIP_DEST_TOO_LONG, "the destination path is too long (255 bytes at most, free name included)"},
    {KESTRIN_E_RIP_NO_TEMP_FOLDER, "no private temporary folder (check TMPDIR)"},
    {KESTRIN_E_RIP_DEST_NOT_FILE, "the destination exists and is not a regular file"},
    {KESTRIN_E_RIP_NO_MEMORY, "memory ran out during the rip"},
    {KESTRIN_E_RIP_BUSY, "another rip is running in this process"},
    {KESTRIN_E_RIP_NO_CONVERTER, "the audio converter library could not be loaded (is libcorvane installed?)"},
    {CORVANE_ERR_INPUT, "the converter could not read the extracted audio"},
    {CORVANE_ERR_UNSUPPORTED_FORMAT, "the destination's format or channel count is not supported"},
    {CORVANE_ERR_CODEC, "the encoder failed or refused the settings (bitrate?)"},
    {CORVANE_ERR_OUTPUT, "the destination file could not be written (disk full or no permission?)"},
    {CORVANE_ERR_STOPPED, "stopped"},
    {CORVANE_ERR_BUSY, "another conversion is running in this process"},
};

// Codes this table does not know still say what kind of trouble they are.
const char* GroupText(uint32_t code) {
    switch (code & 0xFFFF) {
        case 0xB001:
            return "damaged or unexpected disc data";
        case 0xB002:
            return "bad argument or out of range";
        case 0xB004:
            return "file error";
        case 0xB005:
            return "stopped";
        default:
            return "unknown error";
    }
}

}  // namespace

std::string DescribeResult(uint32_t code) {
    const char* text = nullptr;
    for (const ResultText& entry : kResultTexts)
        if (entry.code == code) {
            text = entry.text;
            break;
        }
    if (!text) text = GroupText(code);
    char line[256];
    std::snprintf(line, sizeof line, "%s (0x%08X)", text, code);
    return line;
}

bool IsStopResult(uint32_t code) {
    // A stop can surface from either component, so both sets of codes are tested.
    return code == KESTRIN_E_STOPPED || code == KESTRIN_E_STOPPED_WHILE_PAUSED || code == CORVANE_ERR_STOPPED;
}

}  // namespace cli
