/*
 * A plain C host of the library, built for Windows (LoadLibraryA) and for
 * Linux (dlopen), so that what the two builds give can be compared file by
 * file on the Linux side. Every export is resolved at run time.
 *
 *   host exports                       resolve all 23 by name and ordinal;
 *                                      callee pops its arguments
 *   host records DISC                  every record as JSON on stdout
 *   host rip DISC T C1 C2 A DEST       one rip; the intermediate file is
 *                                      kept as DEST.intermediate
 *   host rip-code DISC T C1 C2 A DEST  one rip; prints its result code
 *                                      (%08X), whatever it is, then "short"
 *                                      if the short-rip report (code 2) came
 *   host control DISC T A DEST         pause/restart, then stop in either
 *                                      phase, each from a second thread
 *   host trace STEP...                 run reg.exe steps between traced calls
 *
 * Exit status 0 when every check held; failures are printed on stderr.
 */
#include <kestrin/kestrin.h>

#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#if defined(_WIN32)
#include <windows.h>
/* Both platform branches define the same types and helpers under the same names, so the code after
   them needs a platform test only where the behaviour itself differs. */
typedef HMODULE Library;
typedef HANDLE Thread;
/* Carries the return type and, on Windows, the calling convention, so that a thread body is
   written once. Its "return 0" is valid both as a DWORD and as a null pointer. */
#define THREAD_RESULT DWORD WINAPI
static Library LoadKestrin(void) { return LoadLibraryA("Kestrin.dll"); }
static void* Symbol(Library library, const char* name) { return (void*)GetProcAddress(library, name); }
static void SleepMs(unsigned ms) { Sleep(ms); }
static Thread StartThread(LPTHREAD_START_ROUTINE body, void* argument) {
    return CreateThread(NULL, 0, body, argument, 0, NULL);
}
/* The handle outlives the thread, so it has to be closed after the wait. */
static void JoinThread(Thread thread) {
    WaitForSingleObject(thread, INFINITE);
    CloseHandle(thread);
}
#else
#include <dirent.h>
#include <dlfcn.h>
#include <pthread.h>
#include <time.h>
typedef void* Library;
typedef pthread_t Thread;
#define THREAD_RESULT void*
/* The environment variable lets a run choose the library by path; the bare name is left to the
   loader's search. RTLD_NOW binds every function at load, so an unresolved one fails here and not
   in the middle of a rip. */
static Library LoadKestrin(void) {
    const char* path = getenv("KESTRIN_HOST_LIBRARY");
    return dlopen(path ? path : "libkestrin.so", RTLD_NOW);
}
static void* Symbol(Library library, const char* name) { return dlsym(library, name); }
static void SleepMs(unsigned ms) {
    /* Split in two because the nanoseconds must stay below one second: 1500 ms becomes 1 s and
       500,000,000 ns. */
    struct timespec ts = {(time_t)(ms / 1000), (long)(ms % 1000) * 1000000L};
    nanosleep(&ts, NULL);
}
static Thread StartThread(void* (*body)(void*), void* argument) {
    pthread_t thread;
    pthread_create(&thread, NULL, body, argument);
    return thread;
}
static void JoinThread(Thread thread) { pthread_join(thread, NULL); }
#endif

/* ---- The export table --------------------------------------------------- */

typedef KESTRIN_DISC(KESTRIN_CALL* OpenFolderFn)(const char*);
typedef KESTRIN_DISC(KESTRIN_CALL* OpenFn)(uint32_t);
/* The calling convention is part of each pointer type. On 32-bit Windows a mismatch with the
   library would leave the stack off after the call. */
typedef uint32_t(KESTRIN_CALL* DiscFn)(KESTRIN_DISC);
typedef uint32_t(KESTRIN_CALL* ScanFn)(KESTRIN_DISC, uint32_t, uint32_t, uint32_t, uint32_t);
typedef uint32_t(KESTRIN_CALL* TitleFn)(KESTRIN_DISC, uint32_t);
/* The output is a void pointer, so that one type serves the getters that fill a TitleInfo and
   those that fill plain numbers. */
typedef uint32_t(KESTRIN_CALL* TitleOutFn)(KESTRIN_DISC, uint32_t, void*);
typedef uint32_t(KESTRIN_CALL* TitleItemOutFn)(KESTRIN_DISC, uint32_t, uint32_t, void*);
typedef uint32_t(KESTRIN_CALL* LocateFn)(KESTRIN_DISC, uint32_t, uint32_t, uint32_t*, VobLocation*);
typedef uint32_t(KESTRIN_CALL* LocateTimeFn)(KESTRIN_DISC, uint32_t, uint32_t, uint8_t*);
typedef uint32_t(KESTRIN_CALL* RipFn)(KESTRIN_DISC, uint32_t, uint32_t, uint32_t, uint32_t, const char*, void*,
                                      KestrinProgressCallback, uint32_t);

/* In byte order of the names: the ordinal of each is its place + 1. */
static const char* const kNames[23] = {
    "Kestrin_Close", "Kestrin_GetTitleAspectInfo", "Kestrin_GetTitleAudioTracksCount",
    "Kestrin_GetTitleAudioTracksInfo", "Kestrin_GetTitleChaptersCount", "Kestrin_GetTitleChaptersInfo",
    "Kestrin_GetTitleCount", "Kestrin_GetTitleDurationInfo", "Kestrin_GetTitleFramePerSecondInfo",
    "Kestrin_GetTitleInfo", "Kestrin_GetTitleSubtitlesCount", "Kestrin_GetTitleSubtitlesInfo",
    "Kestrin_GetTitleVTSNum", "Kestrin_GetTitleWidthHeightInfo", "Kestrin_Open", "Kestrin_OpenFolder",
    "Kestrin_Pause", "Kestrin_ReStart", "Kestrin_Scan", "Kestrin_Stop", "Kestrin_VOBLocate",
    "Kestrin_VOBLocateTime", "Kestrin_VobToAudio"};
#if defined(_WIN32)
/* Bytes of arguments each export takes (and, as __stdcall, removes). */
static const int kArgumentBytes[23] = {4, 12, 8, 16, 8, 16, 4, 12, 12, 12, 8, 16, 8, 12, 4, 4, 4, 4, 20, 4, 20, 16, 36};
#endif

/* The members must stand in the same order as kNames, because ResolveAll fills this struct as an
   array of 23 pointers. A new export has to go into the same place in the names, the argument
   sizes and here, and it shifts the ordinals of those after it. */
static struct {
    DiscFn Close;
    TitleOutFn GetTitleAspectInfo;
    TitleFn GetTitleAudioTracksCount;
    TitleItemOutFn GetTitleAudioTracksInfo;
    TitleFn GetTitleChaptersCount;
    TitleItemOutFn GetTitleChaptersInfo;
    DiscFn GetTitleCount;
    TitleOutFn GetTitleDurationInfo;
    TitleOutFn GetTitleFramePerSecondInfo;
    TitleOutFn GetTitleInfo;
    TitleFn GetTitleSubtitlesCount;
    TitleItemOutFn GetTitleSubtitlesInfo;
    TitleFn GetTitleVTSNum;
    TitleOutFn GetTitleWidthHeightInfo;
    OpenFn Open;
    OpenFolderFn OpenFolder;
    DiscFn Pause;
    DiscFn ReStart;
    ScanFn Scan;
    DiscFn Stop;
    LocateFn VOBLocate;
    LocateTimeFn VOBLocateTime;
    RipFn VobToAudio;
} K;

/* Counts failed checks across the whole run; most commands turn it into their exit status. */
static int g_failures = 0;

/* Reports a failed check and counts it, but does not stop the command, so one run can show several
   failures. It writes to stderr, which keeps the messages out of the JSON on stdout. */
static void Fail(const char* format, ...) {
    va_list args;
    va_start(args, format);
    fprintf(stderr, "host: ");
    vfprintf(stderr, format, args);
    fprintf(stderr, "\n");
    va_end(args);
    ++g_failures;
}

/* Kept after the names are resolved because CheckExports looks up the ordinals in it too. */
static Library g_library;

static int ResolveAll(void) {
    g_library = LoadKestrin();
    if (!g_library) {
        Fail("cannot load the library");
        return 0;
    }
    /* Relies on function pointers having the size of data pointers and on the struct having no
       padding, which holds on both platforms built for. */
    void** slots = (void**)&K;
    for (int i = 0; i < 23; ++i) {
        slots[i] = Symbol(g_library, kNames[i]);
        /* The loop goes on after a miss, so that all missing names are reported at once. */
        if (!slots[i]) Fail("%s not found", kNames[i]);
    }
    return g_failures == 0;
}

#if defined(_WIN32)
/* Calls fn with bytes/4 zero arguments and gives how far the stack pointer
 * moved across the call: 0 when the callee removed its arguments. */
static int StackMoveAcrossCall(void* fn, int bytes) {
    int moved;
    /* Saves the stack pointer in esi, which the callee must preserve, pushes the zeros and calls.
       The difference from esi is 0 if the callee removed its arguments and equals bytes if it left
       them; 36 bytes mean nine pushes. The stack pointer is restored before the result is stored,
       because moved may itself be addressed relative to it. */
    __asm__ volatile(
        "movl %%esp, %%esi\n\t"
        "movl %2, %%ecx\n\t"
        "shrl $2, %%ecx\n\t"
        "1:\n\t"
        "testl %%ecx, %%ecx\n\t"
        "jz 2f\n\t"
        "pushl $0\n\t"
        "decl %%ecx\n\t"
        "jmp 1b\n\t"
        "2:\n\t"
        "call *%1\n\t"
        "movl %%esi, %%eax\n\t"
        "subl %%esp, %%eax\n\t"
        "movl %%esi, %%esp\n\t"
        "movl %%eax, %0\n\t"
        : "=m"(moved)
        : "r"(fn), "r"(bytes)
        : "eax", "ecx", "edx", "esi", "memory", "cc");
    return moved;
}
#endif

/* The by-name lookup and the three null checks at the end run on both platforms; ordinals,
   decoration and stack behaviour are checked on Windows only. Returns the exit status, so 0 is
   success. */
static int CheckExports(void) {
    if (!ResolveAll()) return 1;
#if defined(_WIN32)
    void** slots = (void**)&K;
    for (int i = 0; i < 23; ++i) {
        /* GetProcAddress takes an ordinal in place of a name when it is passed through
           MAKEINTRESOURCEA. The same address both ways proves that name and ordinal mean one
           export. */
        void* byOrdinal = (void*)GetProcAddress(g_library, MAKEINTRESOURCEA(i + 1));
        if (byOrdinal != slots[i]) Fail("ordinal %d is not %s", i + 1, kNames[i]);
        char decorated[64];
        /* Builds the form with the argument size appended, such as Kestrin_Close@4, which must not
           be found. */
        snprintf(decorated, sizeof decorated, "%s@%d", kNames[i], kArgumentBytes[i]);
        if (GetProcAddress(g_library, decorated)) Fail("%s is exported decorated", decorated);
    }
    /* The ordinals run from 1 to 23, so a hit on 24 would mean an export that the table lacks. */
    if (GetProcAddress(g_library, MAKEINTRESOURCEA(24))) Fail("an ordinal 24 exists");
    /* Exports that do nothing harmful with all-zero arguments: a null
     * handle is refused by each of them. */
    static const int kSafeWithZeros[] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 16, 17, 18, 19, 20, 21, 22};
    /* The list leaves out places 14 and 15, Kestrin_Open and Kestrin_OpenFolder, which take no
       handle that could be refused. */
    for (size_t k = 0; k < sizeof kSafeWithZeros / sizeof kSafeWithZeros[0]; ++k) {
        const int i = kSafeWithZeros[k];
        const int moved = StackMoveAcrossCall(slots[i], kArgumentBytes[i]);
        if (moved != 0) Fail("%s leaves %d bytes of arguments on the stack", kNames[i], moved);
    }
#endif
    if (K.GetTitleVTSNum(NULL, 1) != KESTRIN_E_VTSNUM_NO_DISC) Fail("Kestrin_GetTitleVTSNum(NULL) is not 0x06D2B002");
    if (K.Close(NULL) != 0) Fail("Kestrin_Close(NULL) is not 0");
    if (K.OpenFolder(NULL) != NULL) Fail("Kestrin_OpenFolder(NULL) is not null");
    if (g_failures == 0) printf("exports ok\n");
    return g_failures != 0;
}

/* ---- Records as JSON ---------------------------------------------------- */

static void JsonString(const char* text, size_t limit) {
    putchar('"');
    /* The limit is the size of the record's array, so text that fills it without a NUL is not read
       past its end. */
    for (size_t i = 0; i < limit && text[i]; ++i) {
        unsigned char c = (unsigned char)text[i];
        if (c == '"' || c == '\\') printf("\\%c", c);
        else if (c < 0x20 || c >= 0x7F) printf("\\u%04x", c);
        else putchar(c);
    }
    putchar('"');
}

static void JsonTime(const char* name, PackedTime t) {
    printf("\"%s\":[%u,%u,%u,%u]", name, t.hours, t.minutes, t.seconds, t.milliseconds4);
}

static void JsonBytes(const char* name, const uint8_t* bytes, size_t size) {
    printf("\"%s\":\"", name);
    /* Two digits for each byte, so that leading zeros stay and the length shows the size. */
    for (size_t i = 0; i < size; ++i) printf("%02x", bytes[i]);
    putchar('"');
}

static KESTRIN_DISC OpenDisc(const char* disc) {
    /* An argument of one character is taken as a drive letter and anything else as a folder path.
       The cast keeps a high byte from turning into a huge number. */
    KESTRIN_DISC handle = strlen(disc) == 1 ? K.Open((unsigned char)disc[0]) : K.OpenFolder(disc);
    if (!handle) {
        Fail("cannot open %s", disc);
        return NULL;
    }
    /* A refused scan is counted as a failure, but the handle is still returned and the caller goes
       on with it. */
    if (K.Scan(handle, 0, 0, 0, 0) != 1) Fail("scan of %s refused", disc);
    return handle;
}

/* Prints both look-ups for one chapter, with chapter 0 for the whole title. A failed look-up still
   gives its result code and count, with an empty list, so that refusals can be compared as well. */
static void PrintLocations(KESTRIN_DISC disc, uint32_t title, uint32_t chapter) {
    VobLocation records[10];
    uint32_t count = 0;
    memset(records, 0, sizeof records);
    uint32_t result = K.VOBLocate(disc, title, chapter, &count, records);
    printf("{\"chapter\":%u,\"result\":%u,\"count\":%u,\"records\":[", chapter, result, count);
    /* The bound of 10 protects the array if the library reports a larger count. */
    for (uint32_t i = 0; result == 0 && i < count && i < 10; ++i) {
        printf("%s{\"szSour\":", i ? "," : "");
        JsonString(records[i].szSour, sizeof records[i].szSour);
        printf(",\"dwPos\":%u}", records[i].dwPos);
    }
    uint8_t hms[3] = {0, 0, 0};
    result = K.VOBLocateTime(disc, title, chapter, hms);
    printf("],\"time\":{\"result\":%u,\"hms\":[%u,%u,%u]}}", result, hms[0], hms[1], hms[2]);
}

/* Writes the records as one JSON document on a single line, in an order fixed by the loops, so
   that the outputs of two builds can be compared as text. */
static int PrintRecords(const char* path) {
    if (!ResolveAll()) return 1;
    KESTRIN_DISC disc = OpenDisc(path);
    if (!disc) return 1;
    const uint32_t titles = K.GetTitleCount(disc);
    printf("{\"titles\":[");
    for (uint32_t t = 1; t <= titles; ++t) {
        TitleInfo info;
        /* Cleared before the call, here and for the records below, so that a field the library
           leaves untouched prints as zero and not as stack contents that differ between runs. */
        memset(&info, 0, sizeof info);
        if (!K.GetTitleInfo(disc, t, &info)) Fail("no record for title %u", t);
        uint32_t duration = 0, size[2] = {0, 0}, aspect[2] = {0, 0};
        /* These getters repeat values that the title record holds too. Both are printed side by
           side, so a disagreement between them shows in the output. */
        K.GetTitleDurationInfo(disc, t, &duration);
        K.GetTitleWidthHeightInfo(disc, t, size);
        K.GetTitleAspectInfo(disc, t, aspect);
        printf("%s{\"title\":%u,\"flag\":%u,\"index\":%u,\"vts\":%u,\"vtsNum\":%u,", t > 1 ? "," : "", t, info.flag,
               info.index, info.vts, K.GetTitleVTSNum(disc, t));
        JsonTime("duration", info.duration);
        printf(",\"durationInfo\":%u,\"titleLbaStart\":%u,\"titleLbaEnd\":%u,\"iChapterCount\":%d,", duration,
               info.titleLbaStart, info.titleLbaEnd, info.iChapterCount);
        printf("\"width\":%u,\"height\":%u,\"size\":[%u,%u],\"aspect\":[%u,%u,%u,%u],\"fps\":%.4f,", info.width,
               info.height, size[0], size[1], info.aspectWidth, info.aspectHeight, aspect[0], aspect[1],
               info.framePerSecond);
        JsonBytes("reserved40", info.reserved40, sizeof info.reserved40);
        printf(",");
        JsonBytes("reserved56", info.reserved56, sizeof info.reserved56);
        printf(",\"iAudioCount\":%d,\"iSubTitleCount\":%d,\"chapters\":[", info.iAudioCount, info.iSubTitleCount);
        /* The loop trusts the count from the getter; iChapterCount from the record is printed
           separately. */
        const uint32_t chapters = K.GetTitleChaptersCount(disc, t);
        for (uint32_t c = 1; c <= chapters; ++c) {
            ChapterInfo chapter;
            memset(&chapter, 0, sizeof chapter);
            K.GetTitleChaptersInfo(disc, t, c, &chapter);
            printf("%s{\"flag\":%u,\"index\":%u,", c > 1 ? "," : "", chapter.flag, chapter.index);
            JsonTime("duration", chapter.duration);
            printf(",\"titleLbaStart\":%u,\"titleLbaEnd\":%u,\"cellCount\":%u,\"cells\":[", chapter.titleLbaStart,
                   chapter.titleLbaEnd, chapter.cellCount);
            /* The record stores the cell array as an address value, which has to be turned back
               into a pointer. If it is null, no cells are printed whatever cellCount says. */
            const CellInfo* cells = KESTRIN_ADDR_TO_PTR(const CellInfo, chapter.cells);
            for (uint32_t k = 0; cells && k < chapter.cellCount; ++k) {
                printf("%s{\"cellLbaStart\":%u,\"cellLbaEnd\":%u,", k ? "," : "", cells[k].cellLbaStart,
                       cells[k].cellLbaEnd);
                JsonTime("duration", cells[k].duration);
                printf("}");
            }
            printf("]}");
        }
        printf("],\"audio\":[");
        const uint32_t streams = K.GetTitleAudioTracksCount(disc, t);
        for (uint32_t a = 1; a <= streams; ++a) {
            AudioTrackInfo audio;
            memset(&audio, 0, sizeof audio);
            K.GetTitleAudioTracksInfo(disc, t, a, &audio);
            printf("%s{\"dwID\":%u,\"dwSubID\":%u,\"channels\":%u,\"sampleRate\":%u,\"bitsPerSample\":%u,"
                   "\"codec\":%u,",
                   a > 1 ? "," : "", audio.dwID, audio.dwSubID, audio.channels, audio.sampleRate,
                   audio.bitsPerSample, audio.codec);
            JsonBytes("reserved24", audio.reserved24, sizeof audio.reserved24);
            printf(",\"lang\":");
            JsonString(audio.lang, sizeof audio.lang);
            printf(",\"lang_sample\":");
            JsonString(audio.lang_sample, sizeof audio.lang_sample);
            printf(",\"iso\":");
            JsonString(audio.iso, sizeof audio.iso);
            printf("}");
        }
        printf("],\"subtitles\":[");
        const uint32_t subtitles = K.GetTitleSubtitlesCount(disc, t);
        for (uint32_t s = 1; s <= subtitles; ++s) {
            SubtitleInfo subtitle;
            memset(&subtitle, 0, sizeof subtitle);
            K.GetTitleSubtitlesInfo(disc, t, s, &subtitle);
            printf("%s{\"id\":%u,\"lang\":", s > 1 ? "," : "", subtitle.id);
            JsonString(subtitle.lang, sizeof subtitle.lang);
            printf(",\"iso6392\":");
            JsonString(subtitle.iso6392, sizeof subtitle.iso6392);
            printf("}");
        }
        printf("],\"locate\":[");
        /* A title whose flag is 0 gets an empty list. For the others the count starts at 0, so a
           title with three chapters gives four entries. */
        for (uint32_t c = 0; info.flag && c <= chapters; ++c) {
            if (c) printf(",");
            PrintLocations(disc, t, c);
        }
        printf("]}");
    }
    printf("]}\n");
    /* Closing comes after the last output because the cell pointers read above lead into the
       disc's own records. */
    if (K.Close(disc) != 1) Fail("close refused");
    return g_failures != 0;
}

/* ---- Rips ----------------------------------------------------------------- */

static volatile int g_percent = -1;
/* Counts the percent reports. The control thread reads it while the rip writes it, so volatile
   makes each read go to memory. */
static volatile long g_callbacks = 0;
/* An empty string means that no copy is wanted. Rip alone fills it, so the controlled rips share
   OnProgress without copying anything. */
static char g_keepIntermediate[1024];

/* Copies the first file named zTarnVob.* found below folder to target. */
static int CopyIntermediate(const char* folder, const char* target);

static int KESTRIN_CALL OnProgress(uint32_t code, void* record, uint32_t value) {
    (void)value;
    /* Only the low 16 bits tell the kind of report. Other kinds, and reports without a record,
       change neither the percentage nor the count. */
    if ((code & 0xFFFF) != KESTRIN_PROGRESS_PERCENT || !record) return 0;
    /* The percentage is the second 32-bit word of the record. */
    const int percent = (int)((uint32_t*)record)[1];
    ++g_callbacks;
    /* True once on the way up, when the new value is above 50 and the last one was not: 48
       followed by 55 copies, 55 followed by 56 does not. This depends on g_percent being updated
       only after the test. */
    if (percent > 50 && g_percent <= 50 && g_keepIntermediate[0]) {
        /* The conversion runs: the intermediate file is whole and renamed. */
        const char* tmp = getenv("TMPDIR");
#if defined(_WIN32)
        char folder[1024];
        /* TMPDIR wins if it is set, and the system's temporary folder is the fallback on Windows.
           On Linux an unset TMPDIR counts as a failure. */
        if (!tmp || !*tmp) tmp = GetTempPathA(sizeof folder, folder) ? folder : NULL;
#endif
        if (!tmp || !CopyIntermediate(tmp, g_keepIntermediate)) Fail("no intermediate file found");
    }
    g_percent = percent;
    return 0;
}

/* Binary mode keeps Windows from translating line ends. The source is opened first, so a missing
   one leaves an existing target untouched. */
static int CopyWhole(const char* from, const char* to) {
    FILE* in = fopen(from, "rb");
    if (!in) return 0;
    FILE* out = fopen(to, "wb");
    if (!out) {
        fclose(in);
        return 0;
    }
    char buffer[65536];
    size_t got;
    while ((got = fread(buffer, 1, sizeof buffer, in)) > 0) fwrite(buffer, 1, got, out);
    fclose(in);
    return fclose(out) == 0;
}

#if defined(_WIN32)
/* Searches depth first and stops at the first match. A subfolder without one returns 0, so the
   search goes on with the next entry. */
static int CopyIntermediate(const char* folder, const char* target) {
    char pattern[1200];
    size_t length = strlen(folder);
    /* A separator is added only where the folder lacks one, since GetTempPathA gives a path that
       already ends in a backslash. */
    const char* sep = (length && (folder[length - 1] == '\\' || folder[length - 1] == '/')) ? "" : "\\";
    snprintf(pattern, sizeof pattern, "%s%s*", folder, sep);
    WIN32_FIND_DATAA entry;
    HANDLE search = FindFirstFileA(pattern, &entry);
    if (search == INVALID_HANDLE_VALUE) return 0;
    int copied = 0;
    do {
        /* Following these two entries would recurse without end. The continue still passes through
           the loop condition, which fetches the next entry. */
        if (!strcmp(entry.cFileName, ".") || !strcmp(entry.cFileName, "..")) continue;
        char path[1200];
        snprintf(path, sizeof path, "%s%s%s", folder, sep, entry.cFileName);
        if (entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) copied = CopyIntermediate(path, target);
        else if (!strncmp(entry.cFileName, "zTarnVob.", 9) && strcmp(entry.cFileName, "zTarnVob.tmp"))
            copied = CopyWhole(path, target);
    } while (!copied && FindNextFileA(search, &entry));
    FindClose(search);
    return copied;
}
#else
static int CopyIntermediate(const char* folder, const char* target) {
    DIR* dir = opendir(folder);
    if (!dir) return 0;
    int copied = 0;
    struct dirent* entry;
    /* copied is tested first, so nothing more is read from the folder once a file has been taken. */
    while (!copied && (entry = readdir(dir))) {
        if (!strcmp(entry->d_name, ".") || !strcmp(entry->d_name, "..")) continue;
        char path[1200];
        snprintf(path, sizeof path, "%s/%s", folder, entry->d_name);
        /* The nine characters compared include the dot. The name ending in .tmp is passed over, so
           only a file that carries its later name is copied. */
        if (!strncmp(entry->d_name, "zTarnVob.", 9) && strcmp(entry->d_name, "zTarnVob.tmp"))
            copied = CopyWhole(path, target);
        else if (entry->d_type == DT_DIR)
            copied = CopyIntermediate(path, target);
    }
    closedir(dir);
    return copied;
}
#endif

/* The arguments after the command word are disc, title, two chapter numbers, audio track and
   destination. Too few give status 2, as for wrong usage. */
static int Rip(int argc, char** argv) {
    if (argc < 6) return 2;
    if (!ResolveAll()) return 1;
    KESTRIN_DISC disc = OpenDisc(argv[0]);
    if (!disc) return 1;
    /* Has to be set before the rip starts, because the copy is made from within its progress
       callback. */
    snprintf(g_keepIntermediate, sizeof g_keepIntermediate, "%s.intermediate", argv[5]);
    const uint32_t result = K.VobToAudio(disc, (uint32_t)atoi(argv[1]), (uint32_t)atoi(argv[2]),
                                         (uint32_t)atoi(argv[3]), (uint32_t)atoi(argv[4]), argv[5], NULL, OnProgress, 0);
    printf("rip %s: result 0x%08x, last percent %d\n", argv[5], result, g_percent);
    if (result != 0) Fail("rip to %s gave 0x%08x", argv[5], result);
    /* A result of 0 is not enough: the last report must also have reached 100. If no percent
       report came, g_percent is still -1 and this fails too. */
    if (g_percent != 100) Fail("rip to %s ended at %d%%", argv[5], g_percent);
    K.Close(disc);
    return g_failures != 0;
}

/* Set during the rip and read after it returns, because the short report comes through the
   callback and not in the result. */
static int g_shortReport;

static int KESTRIN_CALL OnCodes(uint32_t code, void* record, uint32_t value) {
    (void)record;
    (void)value;
    if (code == KESTRIN_PROGRESS_SHORT) g_shortReport = 1;
    return 0;
}

/* Here a failing result is an answer and not a failed check, so it is printed and the status stays
   0. Only wrong usage, a library that does not load fully or a disc that does not open changes the
   status. */
static int RipCode(int argc, char** argv) {
    if (argc < 6) return 2;
    if (!ResolveAll()) return 1;
    KESTRIN_DISC disc = OpenDisc(argv[0]);
    if (!disc) return 1;
    const uint32_t result = K.VobToAudio(disc, (uint32_t)atoi(argv[1]), (uint32_t)atoi(argv[2]),
                                         (uint32_t)atoi(argv[3]), (uint32_t)atoi(argv[4]), argv[5], NULL, OnCodes, 0);
    printf("%08X\n", result);
    if (g_shortReport) printf("short\n");
    K.Close(disc);
    return 0;
}

/* ---- Control from a second thread ---------------------------------------- */

struct Control {
    KESTRIN_DISC disc;
    int stop;           /* 1: stop; 0: pause, hold, restart */
    int fromPercent;    /* the call is made once the rip reports this much */
    volatile int go;    /* set by the progress callback */
    volatile int done;  /* set by the control thread */
    /* Starts at -1 in the pause run, so that a count never taken cannot pass for the expected 0. */
    long callbacksWhilePaused;
};
/* Points to a struct in Controlled's stack frame while a controlled rip runs, and is reset to null
   afterwards. */
static struct Control* g_control;

static int KESTRIN_CALL OnControlledProgress(uint32_t code, void* record, uint32_t value) {
    /* Comes first so that g_percent already holds this report's value when it is compared below. */
    OnProgress(code, record, value);
    if (g_control && !g_control->go && g_percent >= g_control->fromPercent) {
        /* Hold the rip until the other thread has made its call, so that the
         * call lands while the extraction runs. */
        g_control->go = 1;
        /* Waits at most 500 * 10 ms, about 5 seconds. The bound matters if the control call itself
           waits for the rip, since the two threads would otherwise block each other for good. */
        for (int i = 0; i < 500 && !g_control->done; ++i) SleepMs(10);
    }
    return 0;
}

/* Sleeps until the callback sets go, then makes its one stop call or its pause and restart.
   Setting done releases the callback, which is holding the rip meanwhile. */
static THREAD_RESULT ControlThread(void* argument) {
    struct Control* control = (struct Control*)argument;
    while (!control->go) SleepMs(1);
    if (control->stop) {
        if (K.Stop(control->disc) != 1) Fail("Kestrin_Stop refused");
        control->done = 1;
        return 0;
    }
    if (K.Pause(control->disc) != 1) Fail("Kestrin_Pause refused");
    /* Set before the waits below. While the callback still holds the rip, no reports could come
       anyway, and the count would prove nothing about the pause. */
    control->done = 1;
    SleepMs(100);  /* the pump notices the pause */
    /* Counting begins only after the settling time, so a report already under way when the pause
       was asked for is not held against it. */
    const long before = g_callbacks;
    SleepMs(400);
    control->callbacksWhilePaused = g_callbacks - before;
    /* Needed for the rip to finish: the main thread sits in VobToAudio until then. */
    if (K.ReStart(control->disc) != 1) Fail("Kestrin_ReStart refused");
    return 0;
}

static int FileExists(const char* path) {
    FILE* file = fopen(path, "rb");
    if (file) fclose(file);
    return file != NULL;
}

/* Makes three rips on one handle: one paused and resumed, one stopped early and one stopped late.
   Using the handle again also shows that a stopped rip does not spoil the next one. */
static int Controlled(int argc, char** argv) {
    if (argc < 4) return 2;
    if (!ResolveAll()) return 1;
    KESTRIN_DISC disc = OpenDisc(argv[0]);
    if (!disc) return 1;
    const uint32_t title = (uint32_t)atoi(argv[1]), audio = (uint32_t)atoi(argv[2]);
    char paused[1100], stopped[1100];
    /* Repeats the extension at the end, so that the name still carries it: out.wav becomes
       out.wav.paused.wav. Without a dot nothing is appended. */
    snprintf(paused, sizeof paused, "%s.paused%s", argv[3], strrchr(argv[3], '.') ? strrchr(argv[3], '.') : "");
    snprintf(stopped, sizeof stopped, "%s.stopped%s", argv[3], strrchr(argv[3], '.') ? strrchr(argv[3], '.') : "");

    /* Pause at 10 percent, with go and done clear. */
    struct Control control = {disc, 0, 10, 0, 0, -1};
    g_control = &control;
    g_percent = -1;
    /* The thread has to exist before the rip starts, because VobToAudio returns only when the rip
       is over. */
    Thread thread = StartThread(ControlThread, &control);
    uint32_t result = K.VobToAudio(disc, title, 0, 0, audio, paused, NULL, OnControlledProgress, 0);
    /* The join comes before the count is read, since the control thread may still be finishing
       when the rip returns. */
    JoinThread(thread);
    printf("paused rip: result 0x%08x, callbacks while paused %ld\n", result, control.callbacksWhilePaused);
    if (result != 0 || g_percent != 100) Fail("paused rip gave 0x%08x at %d%%", result, g_percent);
    if (control.callbacksWhilePaused != 0) Fail("%ld progress reports while paused", control.callbacksWhilePaused);

    /* A stop in the extraction ends it; one in the conversion goes to the
     * converter, whose own result the rip returns. */
    static const struct {
        /* Reports up to 50 belong to the extraction and those above it to the conversion, so 10
           and 60 put one stop in each phase. */
        int fromPercent;
        uint32_t result;
    } kStops[] = {{10, KESTRIN_E_STOPPED}, {60, 0x00C0A005u}};
    for (size_t i = 0; i < sizeof kStops / sizeof kStops[0]; ++i) {
        struct Control stop = {disc, 1, kStops[i].fromPercent, 0, 0, 0};
        g_control = &stop;
        /* The previous rip left its last percentage here. If it stayed, the first report of
           another kind could already pass the threshold and trigger the stop too early. */
        g_percent = -1;
        thread = StartThread(ControlThread, &stop);
        result = K.VobToAudio(disc, title, 0, 0, audio, stopped, NULL, OnControlledProgress, 0);
        /* The thread works on the struct declared in this loop body, so it must have ended before
           the body does. */
        JoinThread(thread);
        printf("rip stopped at %d%%: result 0x%08x\n", kStops[i].fromPercent, result);
        if (result != kStops[i].result) Fail("rip stopped at %d%% gave 0x%08x", kStops[i].fromPercent, result);
        /* Both stops use the same destination name, and after each of them no file may be left
           under it. */
        if (FileExists(stopped)) Fail("a stopped rip left %s", stopped);
    }
    g_control = NULL;
    K.Close(disc);
    return g_failures != 0;
}

/* ---- Trace switch ---------------------------------------------------------- */

/* Each step: a reg.exe command line to run (or "-" for none), then one
 * traced call (Kestrin_Scan with no disc traces its entry line). Markers
 * between them go to the same debug output. */
static int TraceSteps(int argc, char** argv) {
    (void)argv;
    if (!ResolveAll()) return 1;
    for (int i = 0; i < argc; ++i) {
#if defined(_WIN32)
        /* The step text goes to the command line as it stands, so one argument holds all the words
           for reg.exe. Its output is discarded and only its exit code is checked. */
        if (strcmp(argv[i], "-") != 0) {
            char command[1024];
            snprintf(command, sizeof command, "reg %s >NUL 2>&1", argv[i]);
            if (system(command) != 0) Fail("reg %s failed", argv[i]);
        }
        /* Numbers the step from 1 in the debug output, so that the trace lines after it can be
           matched to the setting in force. On Linux only the scan call below is made for each
           step. */
        char marker[32];
        snprintf(marker, sizeof marker, "host step %d", i + 1);
        OutputDebugStringA(marker);
#endif
        K.Scan(NULL, 0, 0, 0, 0);
    }
    return g_failures != 0;
}

/* %XX in an argument stands for the byte XX: a path in the ANSI code page
 * reaches the library as those bytes, whatever the locale that started us. */
static void DecodeEscapes(char* text) {
    /* Decoding in place works because the output is never longer than the input: %41 takes three
       characters and gives one. */
    char* out = text;
    for (const char* in = text; *in; ++in) {
        unsigned value;
        /* The tests for two more characters keep the scan from running past the end. A percent
           sign too near the end, or not followed by a hex digit, is copied unchanged. */
        if (in[0] == '%' && in[1] && in[2] && sscanf(in + 1, "%2x", &value) == 1) {
            *out++ = (char)value;
            in += 2;
        } else {
            *out++ = *in;
        }
    }
    *out = '\0';
}

int main(int argc, char** argv) {
    /* Must come before any output. Full buffering with 64 KiB spares a write for each of the many
       small pieces of JSON. */
    setvbuf(stdout, NULL, _IOFBF, 1 << 16);
    /* Starts at 2 because the command word is compared as given. The commands see only decoded
       arguments. */
    for (int i = 2; i < argc; ++i) DecodeEscapes(argv[i]);
    if (argc < 2) {
        fprintf(stderr, "usage: host exports|records|rip|control|trace ...\n");
        return 2;
    }
    /* Stays 2 for an unknown command, or for "records" without exactly one argument. The other
       commands get argv moved on by two, so their argv[0] is the first argument after the command
       word. */
    int status = 2;
    if (!strcmp(argv[1], "exports")) status = CheckExports();
    else if (!strcmp(argv[1], "records") && argc == 3) status = PrintRecords(argv[2]);
    else if (!strcmp(argv[1], "rip")) status = Rip(argc - 2, argv + 2);
    else if (!strcmp(argv[1], "rip-code")) status = RipCode(argc - 2, argv + 2);
    else if (!strcmp(argv[1], "control")) status = Controlled(argc - 2, argv + 2);
    else if (!strcmp(argv[1], "trace")) status = TraceSteps(argc - 2, argv + 2);
    fflush(stdout);
    return status;
}
