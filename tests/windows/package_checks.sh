# shellcheck shell=bash
# The package of scripts/windows.sh package: its binaries as shipped, then
# the installer's round trip under Wine. Sourced by run.sh after the
# command's checks (it uses check, wine_run, winpath and their references).
PACKAGE="$WIN/package"
VERSION=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$WIN/CMakeCache.txt")
NAME="Kestrin-$VERSION-win32"
SETUP="$PACKAGE/$NAME-setup.exe"
UNINSTALL_KEY='HKCU\Software\Microsoft\Windows\CurrentVersion\Uninstall\Kestrin'
PE_CHECK="python3 $ROOT/tests/windows/pe_check.py"

package_exists() {
    [ -n "$VERSION" ] && [ -f "$SETUP" ] && [ -f "$PACKAGE/$NAME.zip" ] && [ -f "$PACKAGE/$NAME-debug.zip" ] ||
        { echo "no package in $PACKAGE: scripts/windows.sh package makes it"; return 1; }
}
check "package: installer and zips" package_exists

for binary in kestrin.exe Kestrin.dll Corvane.dll; do
    check "shipped $binary: stripped, debug link, version $VERSION, manifest" \
        $PE_CHECK shipped "$PACKAGE/root/bin/$binary" "$VERSION" "$PACKAGE/debug/bin/$binary.debug"
done

# --- Installer round trip ------------------------------------------------------
# The user's PATH as the registry holds it: "absent", or "TYPE VALUE".
user_path() {
    wine_run reg query 'HKCU\Environment' /v Path >"$WORK/path.txt" 2>/dev/null || { echo absent; return; }
    tr -d '\r' <"$WORK/path.txt" | sed -n 's/^ *Path    \(REG_[A-Z_]*\)    \(.*\)$/\1 \2/p'
}
set_user_path() {  # set_user_path absent | set_user_path TYPE VALUE
    if [ "$1" = absent ]; then
        wine_run reg delete 'HKCU\Environment' /v Path /f >/dev/null 2>&1
    else
        wine_run reg add 'HKCU\Environment' /v Path /t "$1" /d "$2" /f >/dev/null 2>&1
    fi
    true
}
# Every file under a folder of the prefix's C: drive, one a line.
files_under() { (cd "$WINEPREFIX/drive_c/$1" 2>/dev/null && find . -type f | sort); }
# The uninstaller runs a copy of itself from the temporary folder
# (~nsuN.tmp\Un.exe) and returns at once: wait for that copy to finish with
# the folder and the key. The copy cannot delete itself; it is left for the
# next start of Windows to delete.
uninstall() {  # uninstall WINDOWS_FOLDER UNIX_FOLDER
    wine_run "$1\\Uninstall.exe" /S >/dev/null 2>&1 || return 1
    local tries=0
    while [ -e "$2/Uninstall.exe" ] || wine_run reg query "$UNINSTALL_KEY" >/dev/null 2>&1; do
        tries=$((tries + 1))
        [ "$tries" -lt 150 ] || { echo "the uninstaller did not finish in 30 s"; return 1; }
        sleep 0.2
    done
}
# (reg export of all HKCU does not finish under Wine 8.0: the two keys the
# installer writes are read whole instead.)
no_key_of_ours() {
    local key
    for key in 'HKCU\Software\Microsoft\Windows\CurrentVersion\Uninstall' 'HKCU\Environment'; do
        if wine_run reg query "$key" /s 2>/dev/null | grep -i kestrin; then
            echo "$key still names Kestrin"
            return 1
        fi
    done
}

# First round: into a folder whose name has a space, the user's PATH absent.
INSTALL_WIN='C:\Kestrin Tools\Kestrin'
INSTALL_UNIX="$WINEPREFIX/drive_c/Kestrin Tools/Kestrin"
BIN_WIN="$INSTALL_WIN\\bin"
# /D= must come last and unquoted, spaces and all: Wine would quote it as one
# word, so it goes as two.
INSTALL_TO=('/D=C:\Kestrin' 'Tools\Kestrin')
installed_as_zip() {
    set_user_path absent
    wine_run "$(winpath "$SETUP")" /S "${INSTALL_TO[@]}" >/dev/null 2>&1 || { echo "the installer failed"; return 1; }
    rm -rf "$WORK/unzipped" && mkdir -p "$WORK/unzipped" &&
        (cd "$WORK/unzipped" && unzip -q "$PACKAGE/$NAME.zip") || return 1
    diff <(files_under 'Kestrin Tools/Kestrin' | grep -vxF ./Uninstall.exe) \
        <(cd "$WORK/unzipped/$NAME" && find . -type f | sort) || return 1
    local file
    while read -r file; do
        cmp "$INSTALL_UNIX/$file" "$WORK/unzipped/$NAME/$file" || return 1
    done < <(cd "$WORK/unzipped/$NAME" && find . -type f)
}
check "install /S /D=: the zip's files" installed_as_zip
registered() {
    local path
    path=$(user_path)
    [ "$path" = "REG_EXPAND_SZ $BIN_WIN" ] || { echo "PATH: $path"; return 1; }
    wine_run reg query "$UNINSTALL_KEY" >"$WORK/uninstall-key.txt" 2>&1 || { echo "no $UNINSTALL_KEY"; return 1; }
    local expected
    for expected in "DisplayName REG_SZ Kestrin $VERSION" "DisplayVersion REG_SZ $VERSION" \
        "UninstallString REG_SZ \"$INSTALL_WIN\\Uninstall.exe\"" "InstallLocation REG_SZ $INSTALL_WIN"; do
        tr -d '\r' <"$WORK/uninstall-key.txt" | sed 's/^ *//; s/    / /g' | grep -qxF "$expected" ||
            { echo "no '$expected' in:"; cat "$WORK/uninstall-key.txt"; return 1; }
    done
}
check "install: PATH entry, Add/Remove Programs key" registered

# The installed command, started through the PATH from another folder.
installed_info() {
    (cd "$WORK" && wine cmd /c kestrin.exe info "$(winpath "$DISCS/ntsc43")" </dev/null) >"$WORK/win/installed-info.txt" &&
        diff <(sed 's/\r$//' "$WORK/win/installed-info.txt") <(sed 's/\r$//' "$WORK/win/info.txt")
}
check "installed kestrin.exe info, found through PATH" installed_info
# The installed (stripped) command writes what the built one does.
installed_rip() {
    wine_run kestrin.exe rip "$(winpath "$DISCS/pal169")" --title 1 --audio 3 -o 'X:\built\out.flac' \
        >"$WORK/win/built-rip.txt" 2>&1 &&
        wine_run "$BIN_WIN\\kestrin.exe" rip "$(winpath "$DISCS/pal169")" --title 1 --audio 3 -o 'X:\installed\out.flac' \
            >"$WORK/win/installed-rip.txt" 2>&1 && cmp "$WORK/x/installed/out.flac" "$WORK/x/built/out.flac"
}
check "installed kestrin.exe rip" installed_rip

# docs/windows.md's example, from another folder, loads the installed DLL by
# its full path; its two-word results are the records' size and aspect.
example_prints() {  # example_prints RECORDS.json OUTPUT
    python3 - "$1" "$2" <<'PYTHON'
import json, sys
titles = json.load(open(sys.argv[1]))["titles"]
expected = "".join(f"title {t['title']}: {t['size'][0]}x{t['size'][1]}, {t['aspect'][0]}:{t['aspect'][1]}\n"
                   for t in titles)
got = open(sys.argv[2], newline="").read().replace("\r\n", "\n")
if got != expected:
    sys.exit(f"example printed:\n{got}expected:\n{expected}")
PYTHON
}
example_host() {
    mkdir -p "$WORK/example"
    i686-w64-mingw32-gcc-posix -Wall -Wextra -Werror -I"$INSTALL_UNIX/include" \
        "$INSTALL_UNIX/examples/c/load_library.c" -o "$WORK/example/load_library.exe" || return 1
    (cd "$WORK/example" && wine load_library.exe "$(winpath "$DISCS/pal169")" "$BIN_WIN\\Kestrin.dll" </dev/null) \
        >"$WORK/win/example.txt" && example_prints "$WORK/linux/pal169.json" "$WORK/win/example.txt"
}
check "docs' example host loads the installed Kestrin.dll by full path" example_host

# The command's manifest makes UTF-8 the ANSI code page of its process, and
# the DLLs' ANSI calls follow it: the example host, given that manifest,
# opens a disc folder whose name only UTF-8 spells.
mkdir -p "$WORK/Музыка 音楽"
ln -sfn "$DISCS/ntsc43/VIDEO_TS" "$WORK/Музыка 音楽/VIDEO_TS"
utf8_code_page() {
    mkdir -p "$WORK/example"
    printf '1 24 "%s"\n' "$ROOT/packaging/windows/kestrin.exe.manifest" >"$WORK/example/manifest.rc" &&
        i686-w64-mingw32-windres -O coff "$WORK/example/manifest.rc" "$WORK/example/manifest.o" &&
        i686-w64-mingw32-gcc-posix -I"$INSTALL_UNIX/include" "$INSTALL_UNIX/examples/c/load_library.c" \
            "$WORK/example/manifest.o" -o "$WORK/example/load_library_utf8.exe" || return 1
    (cd "$WORK/example" && wine load_library_utf8.exe "$(winpath "$WORK/Музыка 音楽")" "$BIN_WIN\\Kestrin.dll" \
        </dev/null) >"$WORK/win/example-utf8.txt" && example_prints "$WORK/linux/ntsc43.json" "$WORK/win/example-utf8.txt"
}
check "the manifest's UTF-8 code page: a Unicode disc folder" utf8_code_page

reinstalled() {
    wine_run "$(winpath "$SETUP")" /S "${INSTALL_TO[@]}" >/dev/null 2>&1 || return 1
    local path
    path=$(user_path)
    [ "$path" = "REG_EXPAND_SZ $BIN_WIN" ] || { echo "PATH after a second install: $path"; return 1; }
}
check "install over an install: one PATH entry" reinstalled

# A file of the user's in the folder survives, and so does the folder.
uninstall_keeps_user_file() {
    echo "mine" >"$INSTALL_UNIX/my notes.txt"
    uninstall "$INSTALL_WIN" "$INSTALL_UNIX" || return 1
    [ "$(files_under 'Kestrin Tools/Kestrin')" = "./my notes.txt" ] ||
        { echo "left:"; files_under 'Kestrin Tools/Kestrin'; return 1; }
    [ "$(user_path)" = absent ] || { echo "PATH: $(user_path)"; return 1; }
    no_key_of_ours
}
check "uninstall /S: only the user's own file stays, PATH absent again" uninstall_keeps_user_file
rm -rf "$WINEPREFIX/drive_c/Kestrin Tools"

# Second round: the default folder, the user's own PATH before.
OWN_PATH='C:\tools;%USERPROFILE%\bin'
default_round_trip() {
    set_user_path REG_EXPAND_SZ "$OWN_PATH"
    wine_run "$(winpath "$SETUP")" /S >/dev/null 2>&1 || { echo "the installer failed"; return 1; }
    local folder
    folder=$(wine_run cmd /c echo %LOCALAPPDATA% </dev/null | tr -d '\r')\\Programs\\Kestrin
    local unix="$WINEPREFIX/drive_c/${folder#C:\\}"
    unix=${unix//\\//}
    [ -x "$unix/bin/kestrin.exe" ] || { echo "nothing in $folder"; return 1; }
    [ "$(user_path)" = "REG_EXPAND_SZ $OWN_PATH;$folder\\bin" ] || { echo "PATH: $(user_path)"; return 1; }
    uninstall "$folder" "$unix" || return 1
    [ ! -e "$unix" ] || { echo "left:"; find "$unix"; return 1; }
    [ "$(user_path)" = "REG_EXPAND_SZ $OWN_PATH" ] || { echo "PATH: $(user_path)"; return 1; }
    local left
    left=$(find "$WINEPREFIX/drive_c" -iname '*kestrin*')
    [ -z "$left" ] || { echo "left: $left"; return 1; }
    # The uninstaller's copy goes at the next start (wineboot -r here).
    wineboot -r >/dev/null 2>&1
    left=$(find "$WINEPREFIX/drive_c/users" -path '*/~nsu*' -type f)
    [ -z "$left" ] || { echo "left after a restart: $left"; return 1; }
    no_key_of_ours
}
check "install /S, uninstall /S: no file, no key, the user's PATH as it was" default_round_trip
set_user_path absent
