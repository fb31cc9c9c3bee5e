; The Windows installer. A per-user install: no administrator rights, the
; files under the user's own programs folder, kestrin.exe on the user's PATH
; (HKCU\Environment), a Start Menu entry for kestrin gui and the uninstaller
; in Add/Remove Programs (HKCU).
;
; packaging/windows/make_installer.sh runs makensis with PACKAGE (the folder
; holding defines.nsh, files.nsh and unfiles.nsh), OUTFILE, LICENSE_FILE,
; SIZE_KB, USER_PATH (the PATH editor, user_path.exe) and ICON.
;
; There is one install: a later one goes into the folder of the one before
; (remembered in the Add/Remove Programs key), replaces what it shipped, and
; one chosen elsewhere first removes the one before. An older version over a
; newer one asks; a silent one refuses unless given /DOWNGRADE.
Unicode true
!include "LogicLib.nsh"
!include "FileFunc.nsh"
!include "WordFunc.nsh"
!include "${PACKAGE}/defines.nsh"

!define DESCRIPTION "${PRODUCT} ${VERSION} installer"
; The uninstaller's own, of the same length (uninstaller_description.py).
!define UNINSTALLER_DESCRIPTION "${PRODUCT} ${VERSION} uninstall"
!uninstfinalize 'python3 "${__FILEDIR__}/uninstaller_description.py" "%1" "${DESCRIPTION}" "${UNINSTALLER_DESCRIPTION}"'
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\${PRODUCT}"
; Exit status of user_path.exe
!define PATH_CHANGED 0
!define PATH_UNCHANGED 1

Name "${PRODUCT} ${VERSION}"
OutFile "${OUTFILE}"
RequestExecutionLevel user
InstallDir "$LOCALAPPDATA\Programs\${PRODUCT}"
InstallDirRegKey HKCU "${UNINSTALL_KEY}" "InstallLocation"
SetCompressor /SOLID lzma
LicenseData "${LICENSE_FILE}"
Icon "${ICON}"
UninstallIcon "${ICON}"
ShowInstDetails show
ShowUninstDetails show

VIProductVersion "${VERSION4}"
VIAddVersionKey "ProductName" "${PRODUCT}"
VIAddVersionKey "ProductVersion" "${VERSION}"
VIAddVersionKey "FileVersion" "${VERSION}"
VIAddVersionKey "FileDescription" "${DESCRIPTION}"
VIAddVersionKey "CompanyName" "${VENDOR}"
VIAddVersionKey "LegalCopyright" "${COPYRIGHT}"

Page license
Page directory
Page instfiles
UninstPage uninstConfirm
UninstPage instfiles

Var previous ; the folder of the install before, if any

; A line for the details page, and, in a silent run, for LOG as well, which
; the run makes only when it has something to say.
!macro NOTE LOG TEXT
    DetailPrint "${TEXT}"
    ${If} ${Silent}
        FileOpen $R9 "${LOG}" a
        FileSeek $R9 0 END $R8
        ${If} $R8 == 0
            FileWriteWord $R9 0xFEFF ; UTF-16, as Notepad reads it
        ${EndIf}
        FileWriteUTF16LE $R9 "${TEXT}$\r$\n"
        FileClose $R9
    ${EndIf}
!macroend

Function .onInit
    ReadRegStr $previous HKCU "${UNINSTALL_KEY}" "InstallLocation"
    ReadRegStr $0 HKCU "${UNINSTALL_KEY}" "DisplayVersion"
    ${If} $0 != ""
        ${VersionCompare} "${VERSION}" "$0" $1
        ${If} $1 == 2
            ${GetParameters} $2
            ClearErrors
            ${GetOptions} "$2" "/DOWNGRADE" $3
            ${If} ${Errors}
                ${If} ${Silent}
                    SetErrorLevel 3
                    Quit
                ${EndIf}
                MessageBox MB_YESNO|MB_ICONQUESTION "${PRODUCT} $0 is installed, newer than this ${VERSION}. Install ${VERSION} over it?" /SD IDNO IDYES +3
                SetErrorLevel 3
                Quit
            ${EndIf}
        ${EndIf}
    ${EndIf}
FunctionEnd

Section
    ; The install before: in this folder, its files go (its uninstaller
    ; knows them; /UPGRADE keeps the PATH entry and the key); in another, it
    ; is removed whole, so that one folder is on PATH and in Add/Remove
    ; Programs.
    ${If} $previous != ""
    ${AndIf} ${FileExists} "$previous\Uninstall.exe"
        ${If} $previous == $INSTDIR
            ExecWait '"$previous\Uninstall.exe" /S /UPGRADE _?=$previous'
        ${Else}
            DetailPrint "Removing ${PRODUCT} from $previous"
            ExecWait '"$previous\Uninstall.exe" /S _?=$previous'
        ${EndIf}
        Delete "$previous\Uninstall.exe"
        RMDir "$previous"
    ${EndIf}

    !include "${PACKAGE}/files.nsh"
    WriteUninstaller "$INSTDIR\Uninstall.exe"

    ; The page of kestrin gui from the Start Menu, started in the user's own
    ; folder (where its folder browser begins); the console it runs in, which
    ; shows the page's address, starts minimised.
    SetOutPath "$PROFILE"
    CreateShortCut "$SMPROGRAMS\${PRODUCT}.lnk" "$INSTDIR\bin\kestrin.exe" "gui" "$INSTDIR\bin\kestrin.exe" 0 \
        SW_SHOWMINIMIZED "" "Look at discs and name their chapters in the browser"

    WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayName" "${PRODUCT} ${VERSION}"
    WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
    WriteRegStr HKCU "${UNINSTALL_KEY}" "Publisher" "${VENDOR}"
    WriteRegStr HKCU "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
    WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\bin\kestrin.exe,0"
    WriteRegStr HKCU "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\Uninstall.exe"'
    WriteRegStr HKCU "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\Uninstall.exe" /S'
    WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoModify" 1
    WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoRepair" 1
    WriteRegDWORD HKCU "${UNINSTALL_KEY}" "EstimatedSize" ${SIZE_KB}

    ; The user's PATH gets the bin folder once, after what it already holds.
    ; NSIS strings are too short for a PATH: the editor works on the value
    ; whole, or leaves it exactly as it was.
    InitPluginsDir
    File "/oname=$PLUGINSDIR\user_path.exe" "${USER_PATH}"
    ClearErrors
    ExecWait '"$PLUGINSDIR\user_path.exe" add "$INSTDIR\bin"' $0
    ${If} ${Errors}
    ${OrIf} $0 > ${PATH_UNCHANGED}
        !insertmacro NOTE "$INSTDIR\setup.log" "Your PATH was left as it was: add $INSTDIR\bin to it yourself."
    ${EndIf}
SectionEnd

Section "Uninstall"
    ${GetParameters} $0
    ClearErrors
    ${GetOptions} "$0" "/UPGRADE" $1
    ${If} ${Errors}
        InitPluginsDir
        File "/oname=$PLUGINSDIR\user_path.exe" "${USER_PATH}"
        ClearErrors
        ExecWait '"$PLUGINSDIR\user_path.exe" remove "$INSTDIR\bin"' $0
        ${If} ${Errors}
        ${OrIf} $0 > ${PATH_UNCHANGED}
            !insertmacro NOTE "$TEMP\${PRODUCT}-uninstall.log" "Your PATH was left as it was: remove $INSTDIR\bin from it yourself."
        ${EndIf}
        DeleteRegKey HKCU "${UNINSTALL_KEY}"
    ${EndIf}

    ; Only the files installed; whatever else is in the folder stays, and
    ; so does the folder then.
    !include "${PACKAGE}/unfiles.nsh"
    ; An upgrade makes it again.
    Delete "$SMPROGRAMS\${PRODUCT}.lnk"
    Delete "$INSTDIR\setup.log"
    Delete "$INSTDIR\Uninstall.exe"
    RMDir "$INSTDIR"
    ; Run as a copy in a temporary folder (not in place, with _?=): the copy
    ; is deleted at the next start of Windows, and so is its folder then.
    ${If} $EXEDIR != $INSTDIR
        RMDir /REBOOTOK "$EXEDIR"
    ${EndIf}
SectionEnd
