#!/usr/bin/env bash
# The Windows build's tests: its programs run under Wine, and what they write
# is compared here, on the Linux side, with what the Linux build writes for
# the same calls (the oracle commands cannot be started from Wine).
#
#   tests/windows/run.sh WINDOWS_BUILD LINUX_BUILD
#
# LINUX_BUILD must hold libkestrin.so and the sample discs (discs/).
set -uo pipefail
ROOT="$(cd "$(dirname "$0")/../.." && pwd)"
WIN="$(cd "$1" && pwd)"
LIN="$(cd "$2" && pwd)"
DISCS="$LIN/discs"
WORK="$WIN/wine-tests"
COMPARE="python3 $ROOT/tests/windows/compare.py"

"$ROOT/tests/discs/make_discs.sh" "$DISCS" >/dev/null || { echo "windows: no sample discs" >&2; exit 1; }
rm -rf "$WORK"
mkdir -p "$WORK/win" "$WORK/linux" "$WORK/tmp"

# One prefix per run, 32-bit; a persistent server keeps each start fast.
# Without winemenubuilder, the Start Menu entry the installer makes stays
# in the prefix rather than becoming a menu entry of this machine.
export WINEPREFIX="$WORK/prefix" WINEARCH=win32 WINEDEBUG=-all LC_ALL=C.UTF-8 WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"
# Windows programs get their temporary folder from Windows, as on a real machine.
unset DISPLAY TMPDIR
wineboot -i >/dev/null 2>&1
wineserver -p
trap 'wineserver -k >/dev/null 2>&1' EXIT
# X: is a folder of ours, M: a drive holding the pal169 disc.
mkdir -p "$WORK/x"
ln -sfn "$WORK/x" "$WINEPREFIX/dosdevices/x:"
ln -sfn "$DISCS/pal169" "$WINEPREFIX/dosdevices/m:"

# The Linux reference: the same C host on libkestrin.so.
cc -O1 -I"$ROOT/include" "$ROOT/tests/windows/host.c" -ldl -lpthread -o "$WORK/linux-host" || exit 1
linux_host() { KESTRIN_HOST_LIBRARY="$LIN/libkestrin.so" TMPDIR="$WORK/tmp" "$WORK/linux-host" "$@"; }
# Wine's output goes to files: a pipe would be held open by Wine's own
# background processes.
wine_run() { (cd "$WIN" && wine "$@" </dev/null); }
winpath() { printf 'Z:%s' "${1//\//\\}"; }

# Whether FILE (with Windows line ends) holds LINE. grep reads it all: with
# pipefail, a grep -q that stops early fails the pipe it ends.
has_line() { tr -d '\r' <"$1" | grep -cxF "$2" >/dev/null; }

passed=0
failed=0
check() {  # check NAME COMMAND...
    local name=$1
    shift
    if "$@" >"$WORK/last.log" 2>&1 </dev/null; then
        passed=$((passed + 1))
        echo "PASS $name"
    else
        failed=$((failed + 1))
        echo "FAIL $name"
        sed 's/^/    /' "$WORK/last.log" | tail -n 20
    fi
}

# --- Export and import tables ------------------------------------------------
KESTRIN_EXPORTS="Kestrin_Close Kestrin_GetTitleAspectInfo Kestrin_GetTitleAudioTracksCount
 Kestrin_GetTitleAudioTracksInfo Kestrin_GetTitleChaptersCount Kestrin_GetTitleChaptersInfo Kestrin_GetTitleCount
 Kestrin_GetTitleDurationInfo Kestrin_GetTitleFramePerSecondInfo Kestrin_GetTitleInfo Kestrin_GetTitleSubtitlesCount
 Kestrin_GetTitleSubtitlesInfo Kestrin_GetTitleVTSNum Kestrin_GetTitleWidthHeightInfo Kestrin_Open Kestrin_OpenFolder
 Kestrin_Pause Kestrin_ReStart Kestrin_Scan Kestrin_Stop Kestrin_VOBLocate Kestrin_VOBLocateTime Kestrin_VobToAudio"
# shellcheck disable=SC2086
check "Kestrin.dll exports" $COMPARE exports "$WIN/Kestrin.dll" $KESTRIN_EXPORTS
# In ordinal order: the first six as first shipped, later exports after them.
CORVANE_EXPORTS="AudioConvert AudioConvertChapters AudioPause AudioReStart AudioStop CorvaneChecksumFile
 AudioConvertControlled CorvaneControlCreate CorvaneControlDestroy CorvaneControlPause CorvaneControlRestart
 CorvaneControlStop CorvaneLibraryVersions
 AudioConvertChaptersControlled CorvaneFileSha256 CorvaneFlacHeaderMd5"
# shellcheck disable=SC2086
check "Corvane.dll exports" $COMPARE exports "$WIN/Corvane.dll" $CORVANE_EXPORTS
check "Kestrin.dll imports" $COMPARE imports "$WIN/Kestrin.dll" KERNEL32.dll ADVAPI32.dll msvcrt.dll Corvane.dll
# The converter reaches the OS through the library's platform archive, which
# brings ADVAPI32 along.
check "Corvane.dll imports" $COMPARE imports "$WIN/Corvane.dll" KERNEL32.dll ADVAPI32.dll msvcrt.dll bcrypt.dll
# The page server of kestrin gui brings Winsock.
check "kestrin.exe imports" $COMPARE imports "$WIN/kestrin.exe" KERNEL32.dll ADVAPI32.dll msvcrt.dll Corvane.dll WS2_32.dll
check "host: exports by name and ordinal, callee pops" wine_run host.exe exports

# --- Records and locate results, per sample disc --------------------------------
records_match() {  # records_match PROFILE
    wine_run host.exe records "$(winpath "$DISCS/$1")" >"$WORK/win/$1.json" &&
        linux_host records "$DISCS/$1" >"$WORK/linux/$1.json" &&
        $COMPARE records "$WORK/win/$1.json" "$WORK/linux/$1.json"
}
for profile in pal169 ntsc43 split3 lpcm96; do
    check "records and locate: $profile" records_match "$profile"
done

# A drive letter: M: holds pal169; its VOB paths are M:\VIDEO_TS\...
drive_records() {
    wine_run host.exe records M >"$WORK/win/drive.json" &&
        $COMPARE records "$WORK/win/drive.json" "$WORK/linux/pal169.json" "M=$DISCS/pal169"
}
check "records through drive letter M:" drive_records

# Long and UNC forms of a disc folder and an image open as the plain path
# does. Wine serves \\server\share from dosdevices/unc/server/share.
mkdir -p "$WINEPREFIX/dosdevices/unc/server"
ln -sfn "$DISCS" "$WINEPREFIX/dosdevices/unc/server/share"
long_and_unc_records() {  # long_and_unc_records FORM LINUX_PATH
    local name
    name="long-unc-$(printf '%s' "$1" | md5sum | cut -c1-8)"
    wine_run host.exe records "$1" >"$WORK/win/$name.json" &&
        linux_host records "$2" >"$WORK/linux/$name.json" &&
        $COMPARE records "$WORK/win/$name.json" "$WORK/linux/$name.json" '\\server\share='"$DISCS"
}
for form in "\\\\?\\$(winpath "$DISCS/pal169")" '\\?\UNC\server\share\pal169' '\\server\share\pal169'; do
    check "records through $form" long_and_unc_records "$form" "$DISCS/pal169"
done
for form in "\\\\?\\$(winpath "$DISCS/pal169/disc.iso")" '\\?\UNC\server\share\pal169\disc.iso'; do
    check "records through $form" long_and_unc_records "$form" "$DISCS/pal169/disc.iso"
done

# A folder whose name is not ASCII: "Müsik" in code page 1252 (ü = FC).
mkdir -p "$WORK/Müsik"
ln -sfn "$DISCS/lpcm96/VIDEO_TS" "$WORK/Müsik/VIDEO_TS"
mkdir -p "$WORK/lpcm96-plain" && ln -sfn "$DISCS/lpcm96/VIDEO_TS" "$WORK/lpcm96-plain/VIDEO_TS"
non_ascii_records() {
    wine_run host.exe records "$(winpath "$WORK")\\M%FCsik" >"$WORK/win/musik.json" &&
        linux_host records "$WORK/Müsik" >"$WORK/linux/musik.json" &&
        $COMPARE records "$WORK/win/musik.json" "$WORK/linux/musik.json"
}
check "records of a cp1252 folder" non_ascii_records

# Names match regardless of case: pal169 with every name in lower case.
mkdir -p "$WORK/lower/video_ts"
for file in "$DISCS/pal169/VIDEO_TS"/*; do
    name=$(basename "$file")
    ln -sfn "$file" "$WORK/lower/video_ts/${name,,}"
done
lower_case_records() {
    wine_run host.exe records "$(winpath "$WORK/lower")" >"$WORK/win/lower.json" &&
        $COMPARE renamed-disc "$WORK/win/lower.json" "$WORK/win/pal169.json"
}
check "records of a disc spelled in lower case" lower_case_records

# --- Rips: intermediates and outputs --------------------------------------------
# profile title first-chapter last-chapter audio extension [lossy]
RIPS="pal169 1 0 0 1 ac3
pal169 1 0 0 2 mp2
pal169 1 0 0 3 wav
pal169 1 0 0 4 dts
pal169 1 0 0 3 flac
pal169 1 2 3 1 ac3
pal169 1 0 0 1 mp3 lossy
pal169 1 0 0 2 ogg lossy
pal169 1 0 0 3 opus lossy
pal169 1 0 0 4 m4a lossy
ntsc43 1 0 0 1 ac3
ntsc43 3 0 0 2 flac
ntsc43 3 0 0 3 mp2
split3 1 0 0 3 wav
split3 1 2 2 1 ac3
lpcm96 1 0 0 2 flac
lpcm96 1 1 2 2 wav"
rip_matches() {  # profile title c1 c2 audio ext [lossy]
    local name="$1-t$2-c$3-$4-a$5.$6"
    wine_run host.exe rip "$(winpath "$DISCS/$1")" "$2" "$3" "$4" "$5" "$(winpath "$WORK/win/$name")" &&
        linux_host rip "$DISCS/$1" "$2" "$3" "$4" "$5" "$WORK/linux/$name" || return 1
    cmp "$WORK/win/$name.intermediate" "$WORK/linux/$name.intermediate" || return 1
    if [ "${7:-}" = lossy ]; then
        $COMPARE audio "$WORK/win/$name" "$WORK/linux/$name"
    else
        cmp "$WORK/win/$name" "$WORK/linux/$name"
    fi
}
while read -r line <&3; do
    # shellcheck disable=SC2086
    check "rip $line" rip_matches $line
done 3<<<"$RIPS"

# A destination on another drive whose folders do not exist yet.
drive_rip() {
    wine_run host.exe rip "$(winpath "$DISCS/pal169")" 1 0 0 3 'X:\a\b\c.flac' &&
        cmp "$WORK/x/a/b/c.flac" "$WORK/linux/pal169-t1-c0-0-a3.flac"
}
check "rip to X:\\a\\b\\c.flac makes its folders" drive_rip

# The VOBs of a long UNC disc path read as those of the plain one.
long_unc_rip() {
    wine_run host.exe rip '\\?\UNC\server\share\pal169' 1 0 0 1 "$(winpath "$WORK/win/long-unc.ac3")" &&
        cmp "$WORK/win/long-unc.ac3" "$WORK/linux/pal169-t1-c0-0-a1.ac3"
}
check "rip from \\\\?\\UNC\\server\\share\\pal169" long_unc_rip

# Four hosts ripping to one name at once: every one gets a file of its own,
# each the audio a rip alone gives; a host whose name another took while it
# ripped is told so by its code (KESTRIN_E_RIP_DEST_TAKEN), the one that
# published first by 0.
same_name_rips() {
    rm -rf "$WORK/x/same" && mkdir -p "$WORK/x/same"
    for i in 1 2 3 4; do
        wine_run host.exe rip-code "$(winpath "$DISCS/pal169")" 1 0 0 3 'X:\same\same.wav' >"$WORK/win/same$i.txt" &
    done
    wait
    local done=0 code
    for i in 1 2 3 4; do
        code=$(tr -d '\r' <"$WORK/win/same$i.txt")
        case "$code" in
        00000000) done=$((done + 1)) ;;
        05C6B004) ;;
        *) echo "host $i: $code"; return 1 ;;
        esac
    done
    [ "$done" -ge 1 ] || { echo "no host got 0"; return 1; }
    [ "$(ls -A "$WORK/x/same")" = "$(printf 'same.wav\nsame_.wav\nsame__.wav\nsame___.wav')" ] ||
        { ls -A "$WORK/x/same"; return 1; }
    for f in "$WORK/x/same"/*; do cmp "$f" "$WORK/linux/pal169-t1-c0-0-a3.wav" || return 1; done
}
check "four hosts ripping to one name keep four files" same_name_rips

# Destinations whose folder leaves no room under MAX_PATH for the files
# written beside them are refused before the rip, and leave nothing; one
# just short of that is ripped.
long_destinations() {
    local deep long
    deep=$(printf 'd%.0s' $(seq 230))
    long=$(printf 'n%.0s' $(seq 200))
    rm -rf "$WORK/x/long" && mkdir -p "$WORK/x/long"
    wine_run host.exe rip-code "$(winpath "$DISCS/pal169")" 1 0 0 3 "X:\\long\\$deep\\o.wav" >"$WORK/win/long1.txt"
    [ "$(tr -d '\r' <"$WORK/win/long1.txt")" = 05C0B002 ] || { echo "too deep: $(cat "$WORK/win/long1.txt")"; return 1; }
    [ -z "$(ls -A "$WORK/x/long/$deep")" ] || { ls -A "$WORK/x/long/$deep"; return 1; }
    wine_run host.exe rip-code "$(winpath "$DISCS/pal169")" 1 0 0 3 "X:\\long\\$long\\$long.wav" >"$WORK/win/long2.txt"
    [ "$(tr -d '\r' <"$WORK/win/long2.txt")" = 05C0B002 ] || { echo "too long a file name: $(cat "$WORK/win/long2.txt")"; return 1; }
    wine_run host.exe rip-code "$(winpath "$DISCS/pal169")" 1 0 0 3 "X:\\long\\$long\\o.wav" >"$WORK/win/long3.txt"
    [ "$(tr -d '\r' <"$WORK/win/long3.txt")" = 00000000 ] || { echo "fits: $(cat "$WORK/win/long3.txt")"; return 1; }
    [ "$(ls -A "$WORK/x/long/$long")" = o.wav ] || { ls -A "$WORK/x/long/$long"; return 1; }
    cmp "$WORK/x/long/$long/o.wav" "$WORK/linux/pal169-t1-c0-0-a3.wav"
}
check "long destinations: refused at once or ripped, nothing left" long_destinations

# A cut last part: the title is ripped as far as the parts go, the code
# says the range lacked sectors (0x073CB004), and the short-rip report
# reaches the host only when it asked for it, through the environment or the
# registry value beside "wind".
short_report() {
    local cut="$WORK/cut3/VIDEO_TS" key='HKLM\SOFTWARE\Tarnwell\Debug' got
    rm -rf "$WORK/cut3" && mkdir -p "$cut"
    for file in "$DISCS/split3/VIDEO_TS"/*; do ln -sfn "$file" "$cut/$(basename "$file")"; done
    rm "$cut/VTS_01_3.VOB"
    head -c $(( $(stat -c %s "$DISCS/split3/VIDEO_TS/VTS_01_3.VOB") / 4096 * 2048 )) \
        "$DISCS/split3/VIDEO_TS/VTS_01_3.VOB" >"$cut/VTS_01_3.VOB"
    wine_run reg delete 'HKLM\SOFTWARE\Tarnwell' /f >/dev/null 2>&1
    got=$(wine_run host.exe rip-code "$(winpath "$WORK/cut3")" 2 0 0 1 "$(winpath "$WORK/win/short1.ac3")" | tr -d '\r')
    [ "$got" = 073CB004 ] || { echo "not asked: $got"; return 1; }
    got=$(KESTRIN_SHORT_REPORT=1 wine_run host.exe rip-code "$(winpath "$WORK/cut3")" 2 0 0 1 \
        "$(winpath "$WORK/win/short2.ac3")" | tr -d '\r')
    [ "$got" = "$(printf '073CB004\nshort')" ] || { echo "asked in the environment: $got"; return 1; }
    wine_run reg add "$key" /v KESTRIN_SHORT_REPORT /t REG_DWORD /d 1 /f >/dev/null 2>&1
    got=$(wine_run host.exe rip-code "$(winpath "$WORK/cut3")" 2 0 0 1 "$(winpath "$WORK/win/short3.ac3")" | tr -d '\r')
    wine_run reg delete 'HKLM\SOFTWARE\Tarnwell' /f >/dev/null 2>&1
    [ "$got" = "$(printf '073CB004\nshort')" ] || { echo "asked in the registry: $got"; return 1; }
    cmp "$WORK/win/short1.ac3" "$WORK/win/short3.ac3"
}
check "a cut last part rips; code 2 only on request" short_report

# Pause and restart, then stop, each from a second thread.
control() {
    wine_run host.exe control "$(winpath "$DISCS/pal169")" 1 3 "$(winpath "$WORK/win/control.wav")" &&
        cmp "$WORK/win/control.wav.paused.wav" "$WORK/linux/pal169-t1-c0-0-a3.wav"
}
check "pause, restart and stop from a thread" control

# --- The trace switch, read with RegQueryValueExA ---------------------------------
KEY='HKLM\SOFTWARE\Tarnwell\Debug'
traced_steps() {  # traced_steps STEP... -> the step numbers after which the scan line came
    WINEDEBUG=-all,+debugstr wine_run host.exe trace "$@" >/dev/null 2>"$WORK/trace.log"
    awk '/OutputDebugStringA "host step/ { step = $NF; sub(/"/, "", step) }
         /OutputDebugStringA "Kestrin_Scan...............in"$/ { printf "%s ", step }' "$WORK/trace.log"
}
trace_rules() {
    wine_run reg delete 'HKLM\SOFTWARE\Tarnwell' /f >/dev/null 2>&1
    local got
    # No key; the value 0; an empty string; more than 4 bytes: off. Then 1,
    # set while loaded: on from the next line, and on after it is set back.
    got=$(traced_steps - "add $KEY /v wind /t REG_DWORD /d 0 /f" "add $KEY /v wind /t REG_SZ /d \"\" /f" \
        "add $KEY /v wind /t REG_BINARY /d 0100000001 /f" "add $KEY /v wind /t REG_DWORD /d 1 /f" \
        "add $KEY /v wind /t REG_DWORD /d 0 /f" "delete $KEY /f")
    [ "$got" = "5 6 7 " ] || { echo "traced after steps '$got', expected '5 6 7 '"; return 1; }
    # A string "0" is a non-zero byte: on.
    wine_run reg add "$KEY" /v wind /t REG_SZ /d 0 /f >/dev/null 2>&1
    got=$(traced_steps -)
    [ "$got" = "1 " ] || { echo "string \"0\": traced after '$got'"; return 1; }
    wine_run reg delete 'HKLM\SOFTWARE\Tarnwell' /f >/dev/null 2>&1
}
check "trace switch rules through the registry" trace_rules

# A drive with no disc (Q: is not mapped): after the device, its VIDEO_TS
# folder is tried, then the open fails.
empty_drive() {
    wine_run reg add "$KEY" /v wind /t REG_DWORD /d 1 /f >/dev/null 2>&1
    WINEDEBUG=-all,+debugstr wine_run host.exe records Q >/dev/null 2>"$WORK/drive-trace.log"
    local status=$?
    wine_run reg delete 'HKLM\SOFTWARE\Tarnwell' /f >/dev/null 2>&1
    [ "$status" -ne 0 ] && grep -A1 -F 'OutputDebugStringA "Open......through folder=Q:\\VIDEO_TS"' \
        "$WORK/drive-trace.log" | grep -qF "OutputDebugStringA \"Couldn't open DVD: Q:\\n\""
}
check "a drive without a disc: its VIDEO_TS folder is tried, then null" empty_drive

# --- The command -------------------------------------------------------------------
command_info() {
    wine_run kestrin.exe info "$(winpath "$DISCS/ntsc43")" >"$WORK/win/info.txt" &&
        "$LIN/cli/kestrin" info "$DISCS/ntsc43" >"$WORK/linux/info.txt" &&
        diff <(sed 's/\r$//; s/^Disc: .*//' "$WORK/win/info.txt") <(sed 's/^Disc: .*//' "$WORK/linux/info.txt")
}
check "kestrin.exe info" command_info
command_info_long_and_unc() {
    local form
    for form in "\\\\?\\$(winpath "$DISCS/ntsc43")" '\\?\UNC\server\share\ntsc43' '\\server\share\ntsc43'; do
        wine_run kestrin.exe info "$form" >"$WORK/win/info-form.txt" &&
            diff <(sed 's/\r$//; s/^Disc: .*//' "$WORK/win/info-form.txt") <(sed 's/\r$//; s/^Disc: .*//' "$WORK/win/info.txt") ||
            { echo "info $form differs"; return 1; }
    done
    wine_run kestrin.exe rip '\\?\UNC\server\share\pal169' --title 1 --audio 1 -o '\\?\X:\long\out.ac3' \
        >"$WORK/win/rip-long.txt" 2>&1 && cmp "$WORK/x/long/out.ac3" "$WORK/linux/pal169-t1-c0-0-a1.ac3"
}
check "kestrin.exe info and rip through \\\\?\\ and UNC paths" command_info_long_and_unc
# Windows words: a drive letter is a drive, never a mapping to make, and
# what it holds is told as it is (M: holds a disc folder).
command_windows_words() {
    wine_run kestrin.exe info 'Q:' >/dev/null 2>"$WORK/win/no-drive.txt" && return 1
    ! grep -q KESTRIN_DRIVE "$WORK/win/no-drive.txt" && grep -q 'drive Q:' "$WORK/win/no-drive.txt" || return 1
    wine_run kestrin.exe rip --help >"$WORK/win/help.txt" 2>&1
    ! grep -q -e /dev/sr0 -e KESTRIN_DRIVE "$WORK/win/help.txt" || return 1
    wine_run kestrin.exe info 'M:' >"$WORK/win/info-m.txt" && has_line "$WORK/win/info-m.txt" 'Source: disc folder'
}
check "kestrin.exe speaks of drives, folders and images" command_windows_words
command_verbose() {
    wine_run kestrin.exe info --trace "$(winpath "$DISCS/ntsc43")" >/dev/null 2>"$WORK/win/verbose.txt" &&
        has_line "$WORK/win/verbose.txt" 'ScanDVD........in' || return 1
    # The value was set for the run only.
    ! wine_run reg query "$KEY" /v wind >/dev/null 2>&1
}
check "kestrin.exe --trace shows the trace" command_verbose

# --trace puts back the value as it was (type and bytes, or none, with no
# key left that it made), after a run that works, one that fails and one
# stopped by Ctrl-C (Wine turns SIGINT into the console's Ctrl-C event).
registry_state() {  # -> the key's values as reg export writes them, or that there is none
    rm -f "$WORK/state.reg"
    if wine_run reg export "$KEY" "$(winpath "$WORK/state.reg")" /y >/dev/null 2>&1; then
        md5sum <"$WORK/state.reg"
    else
        echo "no key"
    fi
    wine_run reg query 'HKLM\SOFTWARE\Tarnwell' >/dev/null 2>&1 && echo "parent key" || echo "no parent key"
}
trace_puts_back() {  # trace_puts_back [REG ADD ARGUMENTS...]; none: no key at all
    wine_run reg delete 'HKLM\SOFTWARE\Tarnwell' /f >/dev/null 2>&1
    if [ $# -gt 0 ]; then wine_run reg add "$KEY" /v wind "$@" /f >/dev/null 2>&1 || return 1; fi
    local before status
    before=$(registry_state)
    wine_run kestrin.exe info --trace "$(winpath "$DISCS/ntsc43")" >/dev/null 2>"$WORK/win/put-back.txt"
    status=$?
    [ "$status" -eq 0 ] && has_line "$WORK/win/put-back.txt" 'ScanDVD........in' ||
        { echo "info --trace: status $status, or no trace"; tail -n 5 "$WORK/win/put-back.txt"; return 1; }
    [ "$(registry_state)" = "$before" ] || { echo "changed by info --trace"; return 1; }
    wine_run kestrin.exe rip "$(winpath "$DISCS/pal169")" --title 1 --audio 1 -o 'Q:\no\out.ac3' --trace \
        >/dev/null 2>"$WORK/win/put-back.txt"
    status=$?
    [ "$status" -ne 0 ] && has_line "$WORK/win/put-back.txt" 'Close in.............' ||
        { echo "failing rip: status $status, or no trace"; tail -n 5 "$WORK/win/put-back.txt"; return 1; }
    [ "$(registry_state)" = "$before" ] || { echo "changed by a failing rip"; return 1; }
    rm -rf "$WORK/x/stopped" && mkdir -p "$WORK/x/stopped"
    # Held up at each percent, as the Linux tests hold theirs, so that the
    # Ctrl-C lands before the rip's end however fast the machine is.
    (cd "$WIN" && KESTRIN_CLI_PROGRESS_DELAY_MS=40 exec wine kestrin.exe rip "$(winpath "$DISCS/pal169")" --title 1 --audio 3 \
        -o 'X:\stopped\out.wav' --trace-file 'X:\stopped\trace.log' </dev/null >/dev/null 2>&1) &
    local pid=$! waited
    for waited in $(seq 200); do
        grep -qF 'Kestrin_VobExtractAudio' "$WORK/x/stopped/trace.log" 2>/dev/null && break
        sleep 0.05
    done
    kill -INT "$pid"
    wait "$pid"
    status=$?
    [ "$status" -eq 130 ] && [ "$(ls "$WORK/x/stopped")" = trace.log ] ||
        { echo "Ctrl-C: status $status, left $(ls "$WORK/x/stopped" | tr '\n' ' ')"; return 1; }
    # The trace file's lines end as standard error's do, in CRLF.
    [ -s "$WORK/x/stopped/trace.log" ] && ! grep -qv $'\r$' "$WORK/x/stopped/trace.log" ||
        { echo "trace.log has lines without CR"; return 1; }
    [ "$(registry_state)" = "$before" ] || { echo "changed by a rip stopped with Ctrl-C"; return 1; }
    wine_run reg delete 'HKLM\SOFTWARE\Tarnwell' /f >/dev/null 2>&1
    return 0
}
# Ctrl-C outside a rip ends the process, after the value is put back.
# Interrupts at growing delays until one lands in the middle of the run.
info_interrupted_puts_back() {
    wine_run reg delete 'HKLM\SOFTWARE\Tarnwell' /f >/dev/null 2>&1
    wine_run reg add "$KEY" /v wind /t REG_DWORD /d 5 /f >/dev/null 2>&1 || return 1
    local before complete delay pid lines
    before=$(registry_state)
    wine_run kestrin.exe info --trace "$(winpath "$DISCS/multi5")" >/dev/null 2>"$WORK/win/interrupted.txt" || return 1
    complete=$(wc -l <"$WORK/win/interrupted.txt")
    for delay in $(seq 0.02 0.02 1.5); do
        (cd "$WIN" && exec wine kestrin.exe info --trace "$(winpath "$DISCS/multi5")" </dev/null >/dev/null \
            2>"$WORK/win/interrupted.txt") &
        pid=$!
        sleep "$delay"
        kill -INT "$pid" 2>/dev/null
        wait "$pid"
        [ "$(registry_state)" = "$before" ] || { echo "changed by info stopped after $delay s"; return 1; }
        lines=$(wc -l <"$WORK/win/interrupted.txt")
        if [ "$lines" -gt 0 ] && [ "$lines" -lt "$complete" ]; then
            wine_run reg delete 'HKLM\SOFTWARE\Tarnwell' /f >/dev/null 2>&1
            return 0
        fi
    done
    echo "no Ctrl-C landed in the middle of info (a whole run traces $complete lines)"
    return 1
}
check "kestrin.exe info --trace stopped by Ctrl-C puts back DWORD 5" info_interrupted_puts_back
check "kestrin.exe --trace puts back: no key" trace_puts_back
check "kestrin.exe --trace puts back: DWORD 0" trace_puts_back /t REG_DWORD /d 0
check "kestrin.exe --trace puts back: DWORD 5" trace_puts_back /t REG_DWORD /d 5
check "kestrin.exe --trace puts back: REG_SZ \"0\"" trace_puts_back /t REG_SZ /d 0
command_locate() {
    wine_run kestrin.exe locate "$(winpath "$DISCS/split3")" --title 1 --chapter 2 >"$WORK/win/locate.txt" &&
        "$LIN/cli/kestrin" locate "$DISCS/split3" --title 1 --chapter 2 >"$WORK/linux/locate.txt" &&
        diff <(sed 's/\r$//; s/Z:\([^ ]*\)/\1/g; s#\\#/#g' "$WORK/win/locate.txt") "$WORK/linux/locate.txt"
}
check "kestrin.exe locate" command_locate
command_rip() {
    wine_run kestrin.exe rip "$(winpath "$DISCS/pal169")" --title 1 --audio 4 -o 'X:\cmd\out.dts' \
        >"$WORK/win/rip.txt" 2>&1 && cmp "$WORK/x/cmd/out.dts" "$WORK/linux/pal169-t1-c0-0-a4.dts"
}
check "kestrin.exe rip" command_rip
command_rip_force() {
    mkdir -p "$WORK/x/cmd" && echo "an older file" >"$WORK/x/cmd/out.ac3"
    wine_run kestrin.exe rip "$(winpath "$DISCS/pal169")" --title 1 --audio 1 -o 'X:\cmd\out.ac3' --force \
        >"$WORK/win/rip-force.txt" 2>&1 && cmp "$WORK/x/cmd/out.ac3" "$WORK/linux/pal169-t1-c0-0-a1.ac3" &&
        [ "$(ls "$WORK/x/cmd")" = "$(printf 'out.ac3\nout.dts')" ]
}
check "kestrin.exe rip --force replaces the file" command_rip_force
command_split() {
    wine_run kestrin.exe rip "$(winpath "$DISCS/pal169")" --title 1 --audio 1 --split-chapters -o 'X:\split\c.ac3' \
        >"$WORK/win/split.txt" 2>&1 &&
        "$LIN/cli/kestrin" rip "$DISCS/pal169" --title 1 --audio 1 --split-chapters -q -o "$WORK/linux/split/c.ac3" &&
        for n in 01 02 03; do cmp "$WORK/x/split/c-$n.ac3" "$WORK/linux/split/c-$n.ac3" || return 1; done
}
check "kestrin.exe rip --split-chapters cuts as on Linux" command_split
# Four commands to one name at once, with each flag: every one succeeds, and
# every file is the audio a rip alone gives; only --force may replace.
command_same_name_rips() {
    for flag in "" --keep-both --force; do
        rm -rf "$WORK/x/csame" && mkdir -p "$WORK/x/csame"
        [ -n "$flag" ] && echo "an older file" >"$WORK/x/csame/same.ac3"
        for i in 1 2 3 4; do
            wine_run kestrin.exe rip "$(winpath "$DISCS/pal169")" --title 1 --audio 1 -o 'X:\csame\same.ac3' \
                $flag >"$WORK/win/csame$i.txt" 2>&1 &
        done
        wait
        local written=0
        for i in 1 2 3 4; do
            if grep -q "exists; --force replaces it" "$WORK/win/csame$i.txt"; then continue; fi
            grep -q "^Wrote " "$WORK/win/csame$i.txt" || { echo "$flag rip $i: $(cat "$WORK/win/csame$i.txt")"; return 1; }
            written=$((written + 1))
        done
        [ "$written" -ge 1 ] || return 1
        for f in "$WORK/x/csame"/*; do
            if [ "$flag" = --keep-both ] && [ "$f" = "$WORK/x/csame/same.ac3" ]; then
                [ "$(tr -d '\r' <"$f")" = "an older file" ] || return 1
                continue
            fi
            cmp "$f" "$WORK/linux/pal169-t1-c0-0-a1.ac3" || { echo "$flag: $f"; return 1; }
        done
        # No staged file is left behind.
        [ -z "$(ls -A "$WORK/x/csame" | grep '^\.')" ] || { ls -A "$WORK/x/csame"; return 1; }
    done
}
check "four kestrin.exe rips to one name keep their own files" command_same_name_rips
# The cue sheet takes a free name beside a file of its name, and --force
# replaces that file.
command_cue_sheet_beside() {
    rm -rf "$WORK/x/cue" && mkdir -p "$WORK/x/cue" && echo "an older cue" >"$WORK/x/cue/x.cue"
    wine_run kestrin.exe rip "$(winpath "$DISCS/pal169")" --title 1 --chapters 1-2 --audio 3 --cue \
        -o 'X:\cue\x.wav' >"$WORK/win/cue.txt" 2>&1 &&
        [ "$(tr -d '\r' <"$WORK/x/cue/x.cue")" = "an older cue" ] && grep -q 'TRACK 02 AUDIO' "$WORK/x/cue/x_.cue" &&
        wine_run kestrin.exe rip "$(winpath "$DISCS/pal169")" --title 1 --chapters 1-2 --audio 3 --cue \
            -o 'X:\cue\y.wav' >"$WORK/win/cue-force.txt" 2>&1 &&
        echo "an older cue" >"$WORK/x/cue/y.cue" && touch -d '1 hour ago' "$WORK/x/cue/y.cue" &&
        wine_run kestrin.exe rip "$(winpath "$DISCS/pal169")" --title 1 --chapters 1-2 --audio 3 --cue --force \
            -o 'X:\cue\y.wav' >>"$WORK/win/cue-force.txt" 2>&1 &&
        grep -q 'TRACK 02 AUDIO' "$WORK/x/cue/y.cue" && [ ! -e "$WORK/x/cue/y_.cue" ]
}
check "kestrin.exe writes the cue sheet beside a file of its name, --force replaces it" command_cue_sheet_beside

# A drive letter's own name: L: holds pal169 in a folder that Wine gives the
# volume label MY_CONCERT (its .windows-label). The label, not the letter,
# names the disc in info, in {disc} and in the album tag.
mkdir -p "$WORK/labelled"
ln -sfn "$DISCS/pal169/VIDEO_TS" "$WORK/labelled/VIDEO_TS"
printf 'MY_CONCERT\n' >"$WORK/labelled/.windows-label"
ln -sfn "$WORK/labelled" "$WINEPREFIX/dosdevices/l:"
# Wine's mount manager reads a drive's label when it starts: a fresh server.
wineserver -k >/dev/null 2>&1
wineserver -w
wineserver -p
command_drive_label() {
    wine_run kestrin.exe info 'L:' >"$WORK/win/info-label.txt" 2>&1 && has_line "$WORK/win/info-label.txt" 'Label: MY_CONCERT' ||
        { cat "$WORK/win/info-label.txt"; return 1; }
    rm -rf "$WORK/x/labelled"
    wine_run kestrin.exe rip 'L:' --title 1 --audio 3 -o 'X:\labelled\{disc}\{disc}.flac' >"$WORK/win/rip-label.txt" 2>&1 ||
        { cat "$WORK/win/rip-label.txt"; return 1; }
    [ -f "$WORK/x/labelled/My Concert/My Concert.flac" ] || { find "$WORK/x/labelled"; return 1; }
    [ "$(metaflac --show-tag=ALBUM "$WORK/x/labelled/My Concert/My Concert.flac" | cut -d= -f2-)" = "My Concert" ] ||
        { metaflac --export-tags-to=- "$WORK/x/labelled/My Concert/My Concert.flac"; return 1; }
}
check "kestrin.exe names a drive letter's disc by its volume label" command_drive_label

# Every format the converter writes, ripped with --log, ripped again with
# --skip-existing (nothing rewritten) and verified, as on Linux; the logs
# give the Linux build's samples for every format and its checksums for the
# formats whose files are byte-identical (the LPCM stream encoded losslessly,
# the AC-3, DTS and MPEG streams copied).
FORMATS="wav:3 flac:3 mp3:3 ogg:3 opus:3 m4a:3 ac3:1 dts:4 mp2:2"
log_file_block() { sed -n '/^file: /,/^end$/p' "$1" | tr -d '\r' | grep -E "^(samples|sample-rate|$2): "; }
command_every_format_checked() {  # command_every_format_checked EXT STREAM
    local ext=$1 audio=$2 folder="$WORK/x/formats/$1" linux="$WORK/linux/formats/$1"
    rm -rf "$folder" "$linux" && mkdir -p "$linux"
    wine_run kestrin.exe rip "$(winpath "$DISCS/pal169")" --title 1 --audio "$audio" -o "X:\\formats\\$ext\\out.$ext" --log \
        >"$WORK/win/format-$ext.txt" 2>&1 || { cat "$WORK/win/format-$ext.txt"; return 1; }
    has_line "$WORK/win/format-$ext.txt" "Wrote the log X:\\formats\\$ext\\kestrin.log" && [ -f "$folder/kestrin.log" ] ||
        { cat "$WORK/win/format-$ext.txt"; return 1; }
    ! grep -q "does not decode" "$WORK/win/format-$ext.txt" || { cat "$WORK/win/format-$ext.txt"; return 1; }
    cp "$folder/out.$ext" "$WORK/win/format-first.$ext"
    wine_run kestrin.exe rip "$(winpath "$DISCS/pal169")" --title 1 --audio "$audio" -o "X:\\formats\\$ext\\out.$ext" --log \
        --skip-existing >"$WORK/win/format-$ext-again.txt" 2>&1 || { cat "$WORK/win/format-$ext-again.txt"; return 1; }
    has_line "$WORK/win/format-$ext-again.txt" \
        "Skipped X:\\formats\\$ext\\out.$ext: already complete (the rip log X:\\formats\\$ext\\kestrin.log vouches for it)" ||
        { cat "$WORK/win/format-$ext-again.txt"; return 1; }
    cmp "$folder/out.$ext" "$WORK/win/format-first.$ext" || return 1
    local log
    for log in kestrin.log kestrin_.log; do
        wine_run kestrin.exe verify "X:\\formats\\$ext\\$log" >"$WORK/win/verify-$ext.txt" 2>&1 ||
            { echo "verify $log:"; cat "$WORK/win/verify-$ext.txt"; return 1; }
    done
    "$LIN/cli/kestrin" rip "$DISCS/pal169" --title 1 --audio "$audio" -q -o "$linux/out.$ext" --log || return 1
    local same=samples
    case $ext in wav | flac | ac3 | dts | mp2) same="md5|crc32" ;; esac
    diff <(log_file_block "$folder/kestrin.log" "$same") <(log_file_block "$linux/kestrin.log" "$same")
}
for format in $FORMATS; do
    check "kestrin.exe rip .${format%:*} with --log, --skip-existing, verify" command_every_format_checked \
        "${format%:*}" "${format#*:}"
done

# A destination that only UTF-8 spells (the command's manifest makes UTF-8
# its ANSI code page): every format is written there and reported, the same
# file as in an ASCII folder.
command_unicode_destination() {  # command_unicode_destination EXT STREAM
    local ext=$1 audio=$2
    rm -rf "$WORK/x/Музыка 音楽/$ext"
    wine_run kestrin.exe rip "$(winpath "$DISCS/pal169")" --title 1 --audio "$audio" -o "X:\\Музыка 音楽\\$ext\\out.$ext" \
        >"$WORK/win/unicode-$ext.txt" 2>&1 || { cat "$WORK/win/unicode-$ext.txt"; return 1; }
    has_line "$WORK/win/unicode-$ext.txt" "Wrote X:\\Музыка 音楽\\$ext\\out.$ext" || { cat "$WORK/win/unicode-$ext.txt"; return 1; }
    case $ext in
    # A new Ogg stream's serial number is random.
    ogg | opus) $COMPARE audio "$WORK/x/Музыка 音楽/$ext/out.$ext" "$WORK/x/formats/$ext/out.$ext" ;;
    *) cmp "$WORK/x/Музыка 音楽/$ext/out.$ext" "$WORK/x/formats/$ext/out.$ext" ;;
    esac
}
for format in $FORMATS; do
    check "kestrin.exe rip .${format%:*} into a folder named in Cyrillic and Japanese" command_unicode_destination \
        "${format%:*}" "${format#*:}"
done

# --- kestrin.exe gui: the page's browser scenario ------------------------------------
# The Linux build's scenario (tests/gui/browser) in Chromium on this side,
# against kestrin.exe gui under Wine: the folder browser's Windows paths,
# the discs (one in a folder named outside ASCII), a pasted list, and the
# server's refusals.
gui_in_browser() {
    "$ROOT/tests/gui/browser/run.sh" --windows-drive Z "$DISCS" "$WORK/gui-screenshots" wine "$WIN/kestrin.exe" \
        >"$WORK/gui-browser.log" 2>&1 && return
    # The failed steps, which the end of the log would not show.
    grep -A 30 '^not ok' "$WORK/gui-browser.log" || tail -n 20 "$WORK/gui-browser.log"
    return 1
}
check "kestrin.exe gui: the page's browser scenario" gui_in_browser

# --- The package: shipped binaries, the installer's round trip ----------------------
# shellcheck source=package_checks.sh
. "$ROOT/tests/windows/package_checks.sh"

# --- Unit tests that run under Wine --------------------------------------------------
# The package checks end with a simulated restart (wineboot -r), whose
# server may still be going down when the next program connects to it
# ("wine client error ... Connection reset by peer"): go on with a fresh one.
wineserver -k >/dev/null 2>&1
wineserver -w
wineserver -p
# Left out: tests that read their result with an oracle command (ffmpeg),
# and one that makes symbolic links, which Wine does not.
declare -A SKIPPED=(
    [extract_wine_tests.exe]="ExtractWav.IntermediateFileIsAWaveThatFfmpegReads"
    [extract_disc_wine_tests.exe]="Profiles/ExtractDisc.EveryStreamOfEveryTitleMatchesTheSource/*"
    [rip_wine_tests.exe]="FileExist.OnlyReadableFilesCount"
)
for program in "$WIN"/*_wine_tests.exe; do
    [ -e "$program" ] || continue
    name=$(basename "$program")
    check "$name" wine_run "$name" --gtest_filter="-${SKIPPED[$name]:-}"
done

echo "windows: $passed passed, $failed failed"
[ "$failed" -eq 0 ]
