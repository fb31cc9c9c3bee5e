; The Windows installer. A per-user install: no administrator rights, the
; files under the user's own programs folder, kestrin.exe on the user's PATH
; (HKCU\Environment) and the uninstaller in Add/Remove Programs (HKCU).
;
; scripts/windows.sh package runs makensis with PACKAGE (the folder holding
; defines.nsh, files.nsh and unfiles.nsh), OUTFILE, LICENSE_FILE and SIZE_KB.
Unicode true
!include "LogicLib.nsh"
!include "WinMessages.nsh"
!include "${PACKAGE}/defines.nsh"

!define /math LONGEST ${NSIS_MAX_STRLEN} - 1
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\${PRODUCT}"

Name "${PRODUCT} ${VERSION}"
OutFile "${OUTFILE}"
RequestExecutionLevel user
InstallDir "$LOCALAPPDATA\Programs\${PRODUCT}"
SetCompressor /SOLID lzma
LicenseData "${LICENSE_FILE}"
ShowInstDetails show
ShowUninstDetails show

VIProductVersion "${VERSION4}"
VIAddVersionKey "ProductName" "${PRODUCT}"
VIAddVersionKey "ProductVersion" "${VERSION}"
VIAddVersionKey "FileVersion" "${VERSION}"
VIAddVersionKey "FileDescription" "${PRODUCT} ${VERSION} setup"
VIAddVersionKey "CompanyName" "${VENDOR}"
VIAddVersionKey "LegalCopyright" "${COPYRIGHT}"

Page license
Page directory
Page instfiles
UninstPage uninstConfirm
UninstPage instfiles

Section
    !include "${PACKAGE}/files.nsh"
    WriteUninstaller "$INSTDIR\Uninstall.exe"

    WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayName" "${PRODUCT} ${VERSION}"
    WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
    WriteRegStr HKCU "${UNINSTALL_KEY}" "Publisher" "${VENDOR}"
    WriteRegStr HKCU "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
    WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\bin\kestrin.exe"
    WriteRegStr HKCU "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\Uninstall.exe"'
    WriteRegStr HKCU "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\Uninstall.exe" /S'
    WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoModify" 1
    WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoRepair" 1
    WriteRegDWORD HKCU "${UNINSTALL_KEY}" "EstimatedSize" ${SIZE_KB}

    ; The user's PATH gets the bin folder once, after what it already holds;
    ; the uninstaller's removal of that entry then gives back the old value.
    ReadRegStr $0 HKCU "Environment" "Path"
    Push "$0"
    Push "$INSTDIR\bin"
    Call PathWithout
    Pop $1
    ${If} $1 == $0
        ${If} $0 == ""
            StrCpy $1 "$INSTDIR\bin"
        ${Else}
            StrCpy $1 "$0;$INSTDIR\bin"
        ${EndIf}
        StrLen $2 $1
        ${If} $2 >= ${LONGEST}
            ; Longer than makensis strings hold: it was or would be cut short.
            DetailPrint "Your PATH is too long to change here: add $INSTDIR\bin to it yourself."
        ${Else}
            WriteRegExpandStr HKCU "Environment" "Path" "$1"
            SendMessage ${HWND_BROADCAST} ${WM_SETTINGCHANGE} 0 "STR:Environment" /TIMEOUT=5000
        ${EndIf}
    ${EndIf}
SectionEnd

Section "Uninstall"
    ReadRegStr $0 HKCU "Environment" "Path"
    StrLen $1 $0
    ${If} $1 >= ${LONGEST}
        DetailPrint "Your PATH is too long to change here: remove $INSTDIR\bin from it yourself."
    ${Else}
        Push "$0"
        Push "$INSTDIR\bin"
        Call un.PathWithout
        Pop $2
        ${If} $2 != $0
            ${If} $2 == ""
                DeleteRegValue HKCU "Environment" "Path"
            ${Else}
                WriteRegExpandStr HKCU "Environment" "Path" "$2"
            ${EndIf}
            SendMessage ${HWND_BROADCAST} ${WM_SETTINGCHANGE} 0 "STR:Environment" /TIMEOUT=5000
        ${EndIf}
    ${EndIf}

    ; Only the files installed; whatever else is in the folder stays, and
    ; so does the folder then.
    !include "${PACKAGE}/unfiles.nsh"
    Delete "$INSTDIR\Uninstall.exe"
    RMDir "$INSTDIR"
    DeleteRegKey HKCU "${UNINSTALL_KEY}"
SectionEnd

; Stack: PATH, ENTRY -> PATH without the entries equal to ENTRY (regardless
; of case), the others as they were, in their order.
!macro PATH_WITHOUT prefix
Function ${prefix}PathWithout
    Exch $R1 ; entry
    Exch
    Exch $R0 ; path
    Push $R2
    Push $R3
    Push $R4
    Push $R5
    Push $R6
    StrCpy $R2 "" ; the result
    StrCpy $R3 "" ; the entry being read
    StrCpy $R4 0  ; position
    StrCpy $R5 0  ; 1 once an entry is kept
    ${Do}
        StrCpy $R6 $R0 1 $R4
        ${If} $R6 == ";"
        ${OrIf} $R6 == ""
            ${If} $R3 != $R1
                ${If} $R5 == 0
                    StrCpy $R2 $R3
                ${Else}
                    StrCpy $R2 "$R2;$R3"
                ${EndIf}
                StrCpy $R5 1
            ${EndIf}
            StrCpy $R3 ""
            ${IfThen} $R6 == "" ${|} ${ExitDo} ${|}
        ${Else}
            StrCpy $R3 "$R3$R6"
        ${EndIf}
        IntOp $R4 $R4 + 1
    ${Loop}
    ; "a;" stays "a;": its empty last entry was kept.
    StrCpy $R0 $R2
    Pop $R6
    Pop $R5
    Pop $R4
    Pop $R3
    Pop $R2
    Pop $R1
    Exch $R0
FunctionEnd
!macroend
!insertmacro PATH_WITHOUT ""
!insertmacro PATH_WITHOUT "un."
