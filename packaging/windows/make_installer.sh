#!/usr/bin/env bash
# Makes the installer of a staged install folder.
#
#   make_installer.sh ROOT DEFINES USER_PATH ICON OUTFILE
#
# ROOT is what is installed (the folder cmake --install made, stripped);
# DEFINES the defines.nsh CMake wrote (product, version, vendor);
# USER_PATH the PATH editor (user_path.exe). The installer installs, and its
# uninstaller removes, exactly ROOT's files; the uninstaller leaves anything
# else in the folder alone. The file lists are written beside OUTFILE.
set -euo pipefail
ROOT=$(cd "$1" && pwd)
DEFINES=$2 USER_PATH=$3 ICON=$4
OUTFILE=$(cd "$(dirname "$5")" && pwd)/$(basename "$5")
HERE=$(cd "$(dirname "$0")" && pwd)
WORK="$OUTFILE.nsis"
rm -rf "$WORK" && mkdir -p "$WORK"
cp "$DEFINES" "$WORK/defines.nsh"
(
    cd "$ROOT"
    find . -type d | sort | while read -r dir; do
        dir=${dir#.}
        printf 'SetOutPath "$INSTDIR%s"\n' "${dir//\//\\}"
        find ".$dir" -maxdepth 1 -type f | sort | while read -r file; do
            printf 'File "%s"\n' "$ROOT/${file#./}"
        done
    done >"$WORK/files.nsh"
    {
        find . -type f | sort | while read -r file; do
            file=${file#./}
            printf 'Delete "$INSTDIR\\%s"\n' "${file//\//\\}"
        done
        find . -mindepth 1 -type d | sort -r | while read -r dir; do
            dir=${dir#./}
            printf 'RMDir "$INSTDIR\\%s"\n' "${dir//\//\\}"
        done
    } >"$WORK/unfiles.nsh"
)
size_kb=$(du -sk "$ROOT" | cut -f1)
makensis -V2 -NOCD -DPACKAGE="$WORK" -DOUTFILE="$OUTFILE" -DLICENSE_FILE="$ROOT/LICENSE.txt" \
    -DSIZE_KB="$size_kb" -DUSER_PATH="$USER_PATH" -DICON="$ICON" "$HERE/installer.nsi" >"$WORK/makensis.log" 2>&1 ||
    { echo "makensis failed:" >&2; cat "$WORK/makensis.log" >&2; exit 1; }
