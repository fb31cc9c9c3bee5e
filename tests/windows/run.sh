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
export WINEPREFIX="$WORK/prefix" WINEARCH=win32 WINEDEBUG=-all LC_ALL=C.UTF-8 WINEDLLOVERRIDES="mscoree,mshtml="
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
check "Corvane.dll exports" $COMPARE exports "$WIN/Corvane.dll" AudioConvert AudioConvertChapters AudioPause AudioReStart AudioStop
check "Kestrin.dll imports" $COMPARE imports "$WIN/Kestrin.dll" KERNEL32.dll ADVAPI32.dll msvcrt.dll Corvane.dll
check "Corvane.dll imports" $COMPARE imports "$WIN/Corvane.dll" KERNEL32.dll msvcrt.dll bcrypt.dll
check "kestrin.exe imports" $COMPARE imports "$WIN/kestrin.exe" KERNEL32.dll ADVAPI32.dll msvcrt.dll Corvane.dll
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
command_verbose() {
    wine_run kestrin.exe info --trace "$(winpath "$DISCS/ntsc43")" >/dev/null 2>"$WORK/win/verbose.txt" &&
        tr -d '\r' <"$WORK/win/verbose.txt" | grep -qxF 'ScanDVD........in' || return 1
    # The value was set for the run only.
    ! wine_run reg query "$KEY" /v wind >/dev/null 2>&1
}
check "kestrin.exe --trace shows the trace" command_verbose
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

# --- Unit tests that run under Wine --------------------------------------------------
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
