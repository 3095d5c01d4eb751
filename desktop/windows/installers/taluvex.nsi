; The NSIS installer: per user, no elevation, into the user's local application data.
;
; Defined by the build (makensis -D...): EXECUTABLE and LOADER (the files installed), ICON,
; VERSION (three numbers), PRODUCT, IDENTIFIER, EXECUTABLE_NAME, SCHEME, OUTFILE; SIGN, when
; the files are signed: the command that signs the file named after it in place.
;
; Command line, besides NSIS's own /S and /D=folder:
;   /P       passive: no question, the progress shown, closed at the end
;   /UPDATE  an update of the installed copy: no question, waits for the program to end
;   /R       start the program again once installed
;   /ARGS    the rest of the command line, exactly as written, is the program's command line
;            for that start

Unicode true
Target amd64-unicode
SetCompressor /SOLID lzma
RequestExecutionLevel user
ManifestDPIAware true
; The installed files' times are those of the installation, not of the build machine's files:
; two builds of one commit make the same installer.
SetDateSave off

!ifdef SIGN
  ; The uninstaller is signed before it is packed: the installer writes it out as signed.
  !uninstfinalize '${SIGN} "%1"' = 0
  !finalize '${SIGN} "%1"' = 0
!endif

!include FileFunc.nsh
!include LogicLib.nsh

!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\${IDENTIFIER}"
!define SCHEME_KEY "Software\Classes\${SCHEME}"
; The user's own Start menu: the installer runs without elevation, for this user.
!define SHORTCUT "$SMPROGRAMS\${PRODUCT}.lnk"

!define CLSID_ShellLink "{00021401-0000-0000-C000-000000000046}"
!define IID_IShellLinkW "{000214F9-0000-0000-C000-000000000046}"
!define IID_IPersistFile "{0000010B-0000-0000-C000-000000000046}"
!define IID_IPropertyStore "{886D8EEB-8CF2-4446-8D02-CDBA1DBDCF99}"
; PKEY_AppUserModel_ID: the taskbar groups the program's windows under its shortcut by it.
!define PKEY_APP_USER_MODEL_ID "{9F4C2855-9F79-4B39-A8D0-E1D42DE1D5F3}"

Name "${PRODUCT}"
OutFile "${OUTFILE}"
Icon "${ICON}"
UninstallIcon "${ICON}"
InstallDir "$LOCALAPPDATA\Programs\${PRODUCT}"
; An update, or a second install, goes where the first one went.
InstallDirRegKey HKCU "${UNINSTALL_KEY}" "InstallLocation"
ShowInstDetails nevershow
ShowUninstDetails nevershow
BrandingText "${PRODUCT} ${VERSION}"

VIProductVersion "${VERSION}.0"
VIFileVersion "${VERSION}.0"
VIAddVersionKey /LANG=0 "ProductName" "${PRODUCT}"
VIAddVersionKey /LANG=0 "ProductVersion" "${VERSION}"
VIAddVersionKey /LANG=0 "FileVersion" "${VERSION}"
VIAddVersionKey /LANG=0 "FileDescription" "${PRODUCT} (installation)"
VIAddVersionKey /LANG=0 "LegalCopyright" "${PRODUCT}"

Var Unattended ; 1 with /P or /UPDATE: the folder is not asked
Var Restart    ; 1 with /R
Var Arguments  ; the program's command line after its path, with its leading space

Page directory SkipWhenUnattended
Page instfiles
UninstPage uninstConfirm
UninstPage instfiles

; $0: the text searched, $1: what is looked for (case-insensitive). Gives in $2 its position,
; or -1.
Function FindText
  Push $3
  Push $4
  StrLen $3 $1
  StrCpy $2 0
  ${Do}
    StrCpy $4 $0 $3 $2
    ${If} $4 == ""
      StrCpy $2 -1
      ${Break}
    ${EndIf}
    ${If} $4 == $1
      ${Break}
    ${EndIf}
    IntOp $2 $2 + 1
  ${Loop}
  Pop $4
  Pop $3
FunctionEnd

Function .onInit
  StrCpy $Unattended 0
  StrCpy $Restart 0
  StrCpy $Arguments ""
  ; NSIS has already taken /D= off the end. The options are the words before " /ARGS"; what
  ; follows it, even words that look like options, belongs to the program.
  ${GetParameters} $R0
  StrCpy $0 " $R0 "
  StrCpy $1 " /ARGS "
  Call FindText
  ${If} $2 >= 0
    IntOp $R1 $2 + 6
    StrCpy $Arguments $0 "" $R1
    ; The padding space added above, unless the arguments are empty.
    StrCpy $Arguments $Arguments -1
    StrCpy $0 $0 $2
    StrCpy $0 "$0 "
  ${EndIf}
  StrCpy $R2 $0
  StrCpy $1 " /P "
  Call FindText
  ${If} $2 >= 0
    StrCpy $Unattended 1
    SetAutoClose true
  ${EndIf}
  StrCpy $0 $R2
  StrCpy $1 " /UPDATE "
  Call FindText
  ${If} $2 >= 0
    StrCpy $Unattended 1
    SetAutoClose true
  ${EndIf}
  StrCpy $0 $R2
  StrCpy $1 " /R "
  Call FindText
  ${If} $2 >= 0
    StrCpy $Restart 1
  ${EndIf}
FunctionEnd

; The shortcut $R0 opened through the shell's link object, with the storage mode $R3 (0 to read,
; 2 to read and write): in $R1 its IShellLinkW, in $R2 its IPersistFile, both 0 when it cannot
; be opened. CloseShortcut releases them. For the installer and the uninstaller alike.
!macro SHORTCUT_FUNCTIONS PREFIX
  Function ${PREFIX}OpenShortcut
    StrCpy $R1 0
    StrCpy $R2 0
    System::Call 'ole32::CoCreateInstance(g "${CLSID_ShellLink}", p 0, i 1, g "${IID_IShellLinkW}", *p .r11) i .r0'
    ${If} $0 != 0
      StrCpy $R1 0
      Return
    ${EndIf}
    System::Call '$R1->0(g "${IID_IPersistFile}", *p .r12) i .r0'
    ${If} $0 = 0
      System::Call '$R2->5(w r10, i r13) i .r0'
    ${EndIf}
    ${If} $0 != 0
      Call ${PREFIX}CloseShortcut
    ${EndIf}
  FunctionEnd

  Function ${PREFIX}CloseShortcut
    ${If} $R2 != 0
      System::Call '$R2->2()'
    ${EndIf}
    ${If} $R1 != 0
      System::Call '$R1->2()'
    ${EndIf}
    StrCpy $R1 0
    StrCpy $R2 0
  FunctionEnd
!macroend
!insertmacro SHORTCUT_FUNCTIONS ""
!insertmacro SHORTCUT_FUNCTIONS "un."

; Gives the shortcut $R0 the AppUserModelID $R4, the one the program sets on itself: the Start
; menu entry, the taskbar button and the program's windows are one application. Nothing when
; the system's link object has no property store.
Function SetShortcutAppUserModelId
  StrCpy $R3 2
  Call OpenShortcut
  ${If} $R1 = 0
    Return
  ${EndIf}
  System::Call '$R1->0(g "${IID_IPropertyStore}", *p .r1) i .r0'
  ${If} $0 = 0
    System::Call '*(g "${PKEY_APP_USER_MODEL_ID}", i 5) p .r2'
    System::Call '*(&w128 r14) p .r3'
    ; PROPVARIANT: VT_LPWSTR, three reserved words, the text's address.
    System::Call '*(&i2 31, &i2 0, &i2 0, &i2 0, p r3, p 0) p .r4'
    System::Call '$1->6(p r2, p r4) i .r0'
    ${If} $0 = 0
      System::Call '$1->7() i .r0'
    ${EndIf}
    ${If} $0 = 0
      System::Call '$R2->6(p 0, i 1) i .r0'
    ${EndIf}
    System::Free $4
    System::Free $3
    System::Free $2
    System::Call '$1->2()'
  ${EndIf}
  Call CloseShortcut
FunctionEnd

; In $R5 the program the shortcut $R0 starts, or "" when it cannot be read.
Function un.ShortcutTarget
  StrCpy $R5 ""
  StrCpy $R3 0
  Call un.OpenShortcut
  ${If} $R1 = 0
    Return
  ${EndIf}
  System::Call '$R1->3(w .r15, i ${NSIS_MAX_STRLEN}, p 0, i 0) i .r0'
  ${If} $0 != 0
    StrCpy $R5 ""
  ${EndIf}
  Call un.CloseShortcut
FunctionEnd

Function SkipWhenUnattended
  ${If} $Unattended == 1
    Abort
  ${EndIf}
FunctionEnd

; The running program keeps its executable busy for a moment after it handed over to the
; installer: try for ten seconds before giving up.
!macro WaitUntilReplaceable FILE
  ${If} ${FileExists} "${FILE}"
    StrCpy $R9 0
    ${Do}
      ClearErrors
      Delete "${FILE}"
      ${IfNot} ${Errors}
        ${Break}
      ${EndIf}
      ${If} $R9 >= 40
        ${Break}
      ${EndIf}
      IntOp $R9 $R9 + 1
      Sleep 250
    ${Loop}
  ${EndIf}
!macroend

Section
  SetOutPath "$INSTDIR"
  !insertmacro WaitUntilReplaceable "$INSTDIR\${EXECUTABLE_NAME}.exe"
  !insertmacro WaitUntilReplaceable "$INSTDIR\WebView2Loader.dll"
  File "/oname=${EXECUTABLE_NAME}.exe" "${EXECUTABLE}"
  File "/oname=WebView2Loader.dll" "${LOADER}"
  WriteUninstaller "$INSTDIR\uninstall.exe"

  WriteRegStr HKCU "${SCHEME_KEY}" "" "URL:${IDENTIFIER} protocol"
  WriteRegStr HKCU "${SCHEME_KEY}" "URL Protocol" ""
  WriteRegStr HKCU "${SCHEME_KEY}\DefaultIcon" "" "$INSTDIR\${EXECUTABLE_NAME}.exe,0"
  WriteRegStr HKCU "${SCHEME_KEY}\shell\open\command" "" '"$INSTDIR\${EXECUTABLE_NAME}.exe" "%1"'

  CreateShortcut "${SHORTCUT}" "$INSTDIR\${EXECUTABLE_NAME}.exe" "" "$INSTDIR\${EXECUTABLE_NAME}.exe" 0
  StrCpy $R0 "${SHORTCUT}"
  StrCpy $R4 "${IDENTIFIER}"
  Call SetShortcutAppUserModelId

  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayName" "${PRODUCT}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "Publisher" "${PRODUCT}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\${EXECUTABLE_NAME}.exe,0"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
  WriteRegStr HKCU "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S'
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoRepair" 1
  ${GetSize} "$INSTDIR" "/S=0K" $0 $1 $2
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "EstimatedSize" $0

  ${If} $Restart == 1
    SetOutPath "$INSTDIR"
    Exec '"$INSTDIR\${EXECUTABLE_NAME}.exe"$Arguments'
  ${EndIf}
SectionEnd

Section "Uninstall"
  Delete "$INSTDIR\${EXECUTABLE_NAME}.exe"
  Delete "$INSTDIR\WebView2Loader.dll"
  Delete "$INSTDIR\uninstall.exe"
  RMDir "$INSTDIR"
  ; The scheme stays with whichever installation registered it last.
  ReadRegStr $0 HKCU "${SCHEME_KEY}\shell\open\command" ""
  ${If} $0 == '"$INSTDIR\${EXECUTABLE_NAME}.exe" "%1"'
    DeleteRegKey HKCU "${SCHEME_KEY}"
  ${EndIf}
  ; So does the Start menu entry: it goes once the program it starts is gone.
  StrCpy $R0 "${SHORTCUT}"
  Call un.ShortcutTarget
  ${IfNot} ${FileExists} "$R5"
    Delete "${SHORTCUT}"
  ${EndIf}
  DeleteRegKey HKCU "${UNINSTALL_KEY}"
SectionEnd
