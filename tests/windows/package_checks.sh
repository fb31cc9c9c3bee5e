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
# The user's PATH as the registry holds it: "absent", or "TYPE VALUE". Read
# and written through .reg files: a PATH may be longer than a command line.
REG_VALUE="python3 $ROOT/tests/windows/reg_value.py"
user_path() {
    rm -f "$WORK/path.reg"
    wine_run reg export 'HKCU\Environment' "$(winpath "$WORK/path.reg")" /y >/dev/null 2>&1 || { echo absent; return; }
    $REG_VALUE read "$WORK/path.reg"
}
set_user_path() {  # set_user_path absent | set_user_path TYPE VALUE
    wine_run reg delete 'HKCU\Environment' /v Path /f >/dev/null 2>&1
    if [ "$1" != absent ]; then
        printf '%s' "$2" >"$WORK/path-value.txt"
        $REG_VALUE write "$1" "$WORK/path-value.txt" "$WORK/path-set.reg" &&
            wine_run reg import "$(winpath "$WORK/path-set.reg")" >/dev/null 2>&1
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

# The Start Menu entry starts the installed command's page in the user's
# profile folder, with its icon, in a minimised console.
start_menu_link() { find "$WINEPREFIX/drive_c/users" -path '*/Start Menu/Programs/Kestrin.lnk'; }
start_menu_entry() {
    local link
    link=$(start_menu_link)
    [ -n "$link" ] || { echo "no Kestrin.lnk in the Start Menu"; return 1; }
    local profile
    profile=$(wine_run cmd /c echo %USERPROFILE% </dev/null | tr -d '\r')
    diff <(python3 "$ROOT/tests/windows/shortcut.py" "$link") \
        <(printf 'target: %s\narguments: gui\nfolder: %s\nicon: %s,0\nshow: 7\n' "$BIN_WIN\\kestrin.exe" "$profile" \
            "$BIN_WIN\\kestrin.exe")
}
check "install: a Start Menu entry for kestrin.exe gui" start_menu_entry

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

# The shipped C example, built in the installed folder as docs/windows.md
# says, against the import library, and rips.
rip_example_builds() {
    (cd "$INSTALL_UNIX" && i686-w64-mingw32-gcc-posix -Wall -Iinclude examples/c/rip_example.c -Llib -lKestrin \
        -o "$WORK/example/rip_example.exe") || return 1
    cp "$INSTALL_UNIX/bin/Kestrin.dll" "$INSTALL_UNIX/bin/Corvane.dll" "$WORK/example/" &&
        (cd "$WORK/example" && wine rip_example.exe "$(winpath "$DISCS/pal169")" 'X:\example\out.flac' </dev/null) \
            >"$WORK/win/rip-example.txt" 2>&1 || { cat "$WORK/win/rip-example.txt"; return 1; }
    [ -s "$WORK/x/example/out.flac" ]
}
check "the shipped C example builds with mingw-w64 and rips" rip_example_builds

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
    [ -z "$(start_menu_link)" ] || { echo "the Start Menu entry stays"; return 1; }
    no_key_of_ours
}
check "uninstall /S: only the user's own file stays, no Start Menu entry, PATH absent again" uninstall_keeps_user_file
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
    left=$(find "$WINEPREFIX/drive_c/users" -name '~nsu*')
    [ -z "$left" ] || { echo "left after a restart: $left"; return 1; }
    no_key_of_ours
}
check "install /S, uninstall /S: no file, no key, the user's PATH as it was" default_round_trip
set_user_path absent

# --- The user's PATH, of every length -----------------------------------------
# Each row: the PATH before (type and value); after an install into C:\K3 and
# a second one there it holds C:\K3\bin once, after the rest, with its type
# kept; the uninstall gives back the value before, with exactly our entry
# gone. A PATH that the entry would take past the 32,767 characters of an
# environment variable stays as it was, and the silent install says so in
# setup.log.
TABLE_WIN='C:\K3'
TABLE_UNIX="$WINEPREFIX/drive_c/K3"
path_row() {  # path_row TYPE LENGTH|absent [ENTRY_PLACEMENT]
    local type=$1 before expected after_uninstall
    if [ "$2" = absent ]; then
        set_user_path absent
        expected="REG_EXPAND_SZ $TABLE_WIN\bin"
        after_uninstall=absent
    else
        before=$($REG_VALUE make "$2")
        set_user_path "$type" "$before"
        [ "$(user_path)" = "$type $before" ] || { echo "the PATH of $2 was not set"; return 1; }
        expected="$type $before;$TABLE_WIN\bin"
        after_uninstall="$type $before"
        if [ "$2" -gt 32767 ] || [ $(($2 + ${#TABLE_WIN} + 5)) -gt 32767 ]; then
            expected="$type $before"
        fi
    fi
    local round
    for round in install reinstall; do
        wine_run "$(winpath "$SETUP")" /S "/D=$TABLE_WIN" >/dev/null 2>&1 || { echo "$round failed"; return 1; }
        [ "$(user_path)" = "$expected" ] || { echo "after $round: $(user_path | cut -c1-200)..."; return 1; }
    done
    if [ "$expected" = "$after_uninstall" ]; then
        iconv -f UTF-16 -t UTF-8 "$TABLE_UNIX/setup.log" >"$WORK/setup-log.txt" &&
            has_line "$WORK/setup-log.txt" "Your PATH was left as it was: add $TABLE_WIN\bin to it yourself." ||
            { echo "setup.log does not say the PATH was left"; return 1; }
    elif [ -e "$TABLE_UNIX/setup.log" ]; then
        echo "setup.log: $(cat "$TABLE_UNIX/setup.log")"
        return 1
    fi
    uninstall "$TABLE_WIN" "$TABLE_UNIX" || return 1
    [ "$(user_path)" = "$after_uninstall" ] || { echo "after uninstall: $(user_path | cut -c1-200)..."; return 1; }
    [ ! -e "$TABLE_UNIX" ] || { echo "left:"; find "$TABLE_UNIX"; return 1; }
}
for row in "REG_EXPAND_SZ absent" "REG_SZ 1010" "REG_EXPAND_SZ 1010" "REG_SZ 1030" "REG_EXPAND_SZ 1030" \
    "REG_SZ 4000" "REG_EXPAND_SZ 4000" "REG_SZ 32000" "REG_EXPAND_SZ 32000" "REG_SZ 32760"; do
    # shellcheck disable=SC2086
    check "PATH of ${row#* } characters, ${row% *}: install, reinstall, uninstall" path_row $row
done

# Our entry among others: entries before and after it stay, in their order
# and spelling; one already there (in another case) is not added again, and
# the uninstall removes exactly that entry.
path_neighbours() {
    set_user_path REG_SZ 'C:\before;%USERPROFILE%\x'
    wine_run "$(winpath "$SETUP")" /S "/D=$TABLE_WIN" >/dev/null 2>&1 || return 1
    [ "$(user_path)" = "REG_SZ C:\before;%USERPROFILE%\x;$TABLE_WIN\bin" ] || { echo "installed: $(user_path)"; return 1; }
    # The user adds entries after ours.
    set_user_path REG_SZ "C:\before;%USERPROFILE%\x;$TABLE_WIN\bin;C:\after;D:\last"
    wine_run "$(winpath "$SETUP")" /S "/D=$TABLE_WIN" >/dev/null 2>&1 || return 1
    [ "$(user_path)" = "REG_SZ C:\before;%USERPROFILE%\x;$TABLE_WIN\bin;C:\after;D:\last" ] ||
        { echo "reinstalled: $(user_path)"; return 1; }
    uninstall "$TABLE_WIN" "$TABLE_UNIX" || return 1
    [ "$(user_path)" = 'REG_SZ C:\before;%USERPROFILE%\x;C:\after;D:\last' ] || { echo "uninstalled: $(user_path)"; return 1; }
    # Already there, spelt in lower case, between two others.
    set_user_path REG_EXPAND_SZ 'C:\a;c:\k3\BIN;C:\b'
    wine_run "$(winpath "$SETUP")" /S "/D=$TABLE_WIN" >/dev/null 2>&1 || return 1
    [ "$(user_path)" = 'REG_EXPAND_SZ C:\a;c:\k3\BIN;C:\b' ] || { echo "present, installed: $(user_path)"; return 1; }
    uninstall "$TABLE_WIN" "$TABLE_UNIX" || return 1
    [ "$(user_path)" = 'REG_EXPAND_SZ C:\a;C:\b' ] || { echo "present, uninstalled: $(user_path)"; return 1; }
}
check "PATH entries before, after and already ours" path_neighbours
set_user_path absent

# --- Repeat installs: upgrade, downgrade, another folder ---------------------------
# An older version of the package: the same files and one more that only it
# ships, version 0.0.9.
OLD_ROOT="$WORK/old-package/root"
OLD_SETUP="$WORK/old-package/old-setup.exe"
make_old_package() {
    rm -rf "$WORK/old-package" && mkdir -p "$WORK/old-package" && cp -r "$PACKAGE/root" "$OLD_ROOT" &&
        echo "only the old version ships this" >"$OLD_ROOT/docs/retired.md" &&
        sed 's/^!define VERSION ".*"$/!define VERSION "0.0.9"/; s/^!define VERSION4 ".*"$/!define VERSION4 "0.0.9.0"/' \
            "$PACKAGE/defines.nsh" >"$WORK/old-package/defines.nsh" &&
        "$ROOT/packaging/windows/make_installer.sh" "$OLD_ROOT" "$WORK/old-package/defines.nsh" "$WIN/user_path.exe" \
            "$ROOT/packaging/windows/kestrin.ico" "$OLD_SETUP"
}
check "an older package to upgrade from" make_old_package
key_value() {  # key_value NAME -> the data of NAME in our Add/Remove Programs key
    wine_run reg query "$UNINSTALL_KEY" /v "$1" 2>/dev/null | tr -d '\r' | sed -n "s/^ *$1    REG_[A-Z]*    //p"
}
UP_WIN='C:\K4'
UP_UNIX="$WINEPREFIX/drive_c/K4"
MOVED_WIN='C:\K5'
MOVED_UNIX="$WINEPREFIX/drive_c/K5"
upgrade_over_older() {
    set_user_path REG_SZ 'C:\mine'
    wine_run "$(winpath "$OLD_SETUP")" /S "/D=$UP_WIN" >/dev/null 2>&1 || { echo "the old installer failed"; return 1; }
    [ -f "$UP_UNIX/docs/retired.md" ] && [ "$(key_value DisplayVersion)" = 0.0.9 ] || { echo "no old install"; return 1; }
    # No /D: the folder of the install before.
    wine_run "$(winpath "$SETUP")" /S >/dev/null 2>&1 || { echo "the upgrade failed"; return 1; }
    [ "$(key_value DisplayVersion)" = "$VERSION" ] && [ "$(key_value InstallLocation)" = "$UP_WIN" ] ||
        { echo "key: $(key_value DisplayVersion) $(key_value InstallLocation)"; return 1; }
    diff <(files_under K4 | grep -vxF ./Uninstall.exe) <(cd "$PACKAGE/root" && find . -type f | sort) || return 1
    [ "$(user_path)" = "REG_SZ C:\\mine;$UP_WIN\\bin" ] || { echo "PATH: $(user_path)"; return 1; }
    [ "$($PE_CHECK describe "$UP_UNIX/Uninstall.exe")" = "Kestrin $VERSION uninstall" ] ||
        { echo "Uninstall.exe says $($PE_CHECK describe "$UP_UNIX/Uninstall.exe")"; return 1; }
}
check "upgrade over an older version: its folder, its files replaced, one PATH entry" upgrade_over_older
older_over_newer() {
    wine_run "$(winpath "$OLD_SETUP")" /S >/dev/null 2>&1
    local status=$?
    [ "$status" -eq 3 ] || { echo "a silent downgrade exited $status"; return 1; }
    [ "$(key_value DisplayVersion)" = "$VERSION" ] && [ ! -e "$UP_UNIX/docs/retired.md" ] &&
        cmp "$UP_UNIX/bin/kestrin.exe" "$PACKAGE/root/bin/kestrin.exe" || { echo "the newer install changed"; return 1; }
    wine_run "$(winpath "$OLD_SETUP")" /S /DOWNGRADE >/dev/null 2>&1 || { echo "/DOWNGRADE failed"; return 1; }
    [ "$(key_value DisplayVersion)" = 0.0.9 ] && [ -f "$UP_UNIX/docs/retired.md" ] || { echo "not downgraded"; return 1; }
    [ "$(user_path)" = "REG_SZ C:\\mine;$UP_WIN\\bin" ] || { echo "PATH: $(user_path)"; return 1; }
}
check "an older version over a newer: refused when silent, done with /DOWNGRADE" older_over_newer
install_elsewhere() {
    wine_run "$(winpath "$SETUP")" /S "/D=$MOVED_WIN" >/dev/null 2>&1 || { echo "the installer failed"; return 1; }
    [ ! -e "$UP_UNIX" ] || { echo "the install before is left:"; find "$UP_UNIX"; return 1; }
    [ "$(key_value InstallLocation)" = "$MOVED_WIN" ] || { echo "key: $(key_value InstallLocation)"; return 1; }
    [ "$(wine_run reg query 'HKCU\Software\Microsoft\Windows\CurrentVersion\Uninstall' | tr -d '\r' | grep -ci kestrin)" = 1 ] ||
        { echo "more than one key"; return 1; }
    [ "$(user_path)" = "REG_SZ C:\\mine;$MOVED_WIN\\bin" ] || { echo "PATH: $(user_path)"; return 1; }
    uninstall "$MOVED_WIN" "$MOVED_UNIX" || return 1
    [ ! -e "$MOVED_UNIX" ] && [ "$(user_path)" = 'REG_SZ C:\mine' ] || { echo "after uninstall: $(user_path)"; return 1; }
    no_key_of_ours
}
check "an install into another folder moves the install: one key, one PATH entry" install_elsewhere
set_user_path absent
