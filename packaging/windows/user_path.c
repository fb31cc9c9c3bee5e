/*
 * The installer's PATH editor: adds a folder to, or removes it from, the
 * user's PATH (the Path value of HKEY_CURRENT_USER\Environment).
 *
 *   user_path add FOLDER       once, after what the value holds
 *   user_path remove FOLDER    every entry equal to FOLDER, regardless of case
 *
 * It works on the value whole, of any length the registry gives, and writes
 * it back with the type it had (REG_SZ stays REG_SZ; a new value is
 * REG_EXPAND_SZ, as Windows makes it). The other entries keep their order and
 * spelling, so a remove gives back exactly the value before the add.
 *
 * Exit status: 0 changed, 1 nothing to change (already there, or not there),
 * 2 left as it was because it could not be done (a value that is not a
 * string, one that would pass the 32,767 characters an environment variable
 * holds, a registry error, bad arguments). It never writes a value it could
 * not read whole.
 */
#include <windows.h>
#include <stdlib.h>
#include <string.h>
#include <wchar.h>

enum { kChanged = 0, kUnchanged = 1, kCannot = 2 };
/* An environment variable's value holds at most this many characters. */
enum { kLongestValue = 32767 };

static const wchar_t kKey[] = L"Environment";
static const wchar_t kValue[] = L"Path";

typedef struct {
    wchar_t *text; /* NUL-terminated */
    size_t length;
    DWORD type;
    int present;
} PathValue;

/* Reads the value whole; a value that grows between the two calls is read
 * again. */
static int read_path(HKEY key, PathValue *value) {
    memset(value, 0, sizeof *value);
    for (int attempt = 0; attempt < 8; ++attempt) {
        DWORD type = 0, bytes = 0;
        LONG status = RegQueryValueExW(key, kValue, NULL, &type, NULL, &bytes);
        if (status == ERROR_FILE_NOT_FOUND) {
            value->text = calloc(1, sizeof(wchar_t));
            value->type = REG_EXPAND_SZ;
            return value->text != NULL;
        }
        if (status != ERROR_SUCCESS) return 0;
        if (type != REG_SZ && type != REG_EXPAND_SZ) return 0;
        /* Room for a terminating NUL the data may lack. */
        wchar_t *text = calloc(bytes / sizeof(wchar_t) + 2, sizeof(wchar_t));
        if (!text) return 0;
        DWORD got = bytes;
        status = RegQueryValueExW(key, kValue, NULL, &type, (BYTE *)text, &got);
        if (status == ERROR_MORE_DATA) {
            free(text);
            continue;
        }
        if (status != ERROR_SUCCESS || (type != REG_SZ && type != REG_EXPAND_SZ)) {
            free(text);
            return 0;
        }
        size_t length = got / sizeof(wchar_t);
        text[length] = 0;
        /* Stored with its NUL, as it should be, or without it. */
        length = wcslen(text);
        value->text = text;
        value->length = length;
        value->type = type;
        value->present = 1;
        return 1;
    }
    return 0;
}

static int same_entry(const wchar_t *entry, size_t length, const wchar_t *folder) {
    return wcslen(folder) == length && CompareStringOrdinal(entry, (int)length, folder, (int)length, TRUE) == CSTR_EQUAL;
}

static int contains(const PathValue *value, const wchar_t *folder) {
    const wchar_t *entry = value->text;
    for (;;) {
        const wchar_t *end = wcschr(entry, L';');
        size_t length = end ? (size_t)(end - entry) : wcslen(entry);
        if (same_entry(entry, length, folder)) return 1;
        if (!end) return 0;
        entry = end + 1;
    }
}

/* The value without the entries equal to folder; "a;" keeps its empty last
 * entry, so that removing what an add appended gives the value back. */
static wchar_t *without(const PathValue *value, const wchar_t *folder) {
    wchar_t *out = calloc(value->length + 1, sizeof(wchar_t));
    if (!out) return NULL;
    size_t used = 0;
    int kept = 0;
    const wchar_t *entry = value->text;
    for (;;) {
        const wchar_t *end = wcschr(entry, L';');
        size_t length = end ? (size_t)(end - entry) : wcslen(entry);
        if (!same_entry(entry, length, folder)) {
            if (kept) out[used++] = L';';
            memcpy(out + used, entry, length * sizeof(wchar_t));
            used += length;
            kept = 1;
        }
        if (!end) break;
        entry = end + 1;
    }
    out[used] = 0;
    return out;
}

static int write_path(HKEY key, const wchar_t *text, DWORD type) {
    if (!*text) return RegDeleteValueW(key, kValue) == ERROR_SUCCESS;
    const DWORD bytes = (DWORD)((wcslen(text) + 1) * sizeof(wchar_t));
    return RegSetValueExW(key, kValue, 0, type, (const BYTE *)text, bytes) == ERROR_SUCCESS;
}

static int edit(int add, const wchar_t *folder) {
    HKEY key;
    if (RegCreateKeyExW(HKEY_CURRENT_USER, kKey, 0, NULL, 0, KEY_QUERY_VALUE | KEY_SET_VALUE, NULL, &key, NULL) !=
        ERROR_SUCCESS)
        return kCannot;
    PathValue value;
    int result = kCannot;
    if (!read_path(key, &value)) {
        RegCloseKey(key);
        return kCannot;
    }
    wchar_t *changed = NULL;
    if (add) {
        if (contains(&value, folder)) {
            result = kUnchanged;
        } else {
            const size_t length = value.length + (value.length ? 1 : 0) + wcslen(folder);
            if (length <= kLongestValue && (changed = calloc(length + 1, sizeof(wchar_t)))) {
                wcscpy(changed, value.text);
                if (value.length) wcscat(changed, L";");
                wcscat(changed, folder);
            }
        }
    } else if (!value.present || !contains(&value, folder)) {
        result = kUnchanged;
    } else {
        changed = without(&value, folder);
    }
    if (changed) result = write_path(key, changed, value.type) ? kChanged : kCannot;
    free(changed);
    free(value.text);
    RegCloseKey(key);
    if (result == kChanged) {
        /* Explorer and the programs it starts read the new value. */
        DWORD_PTR ignored;
        SendMessageTimeoutW(HWND_BROADCAST, WM_SETTINGCHANGE, 0, (LPARAM)L"Environment", SMTO_ABORTIFHUNG, 5000,
                            &ignored);
    }
    return result;
}

int wmain(int argc, wchar_t **argv) {
    if (argc != 3 || !argv[2][0] || wcschr(argv[2], L';')) return kCannot;
    if (wcscmp(argv[1], L"add") == 0) return edit(1, argv[2]);
    if (wcscmp(argv[1], L"remove") == 0) return edit(0, argv[2]);
    return kCannot;
}
