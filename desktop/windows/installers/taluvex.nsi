; The NSIS installer: per user, no elevation, into the user's local application data.
;
; Defined by the build (makensis -D...): EXECUTABLE and LOADER (the files installed), ICON,
; VERSION (three numbers), PRODUCT, IDENTIFIER, EXECUTABLE_NAME, SCHEME, OUTFILE.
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

!include FileFunc.nsh
!include LogicLib.nsh

!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\${IDENTIFIER}"
!define SCHEME_KEY "Software\Classes\${SCHEME}"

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
  DeleteRegKey HKCU "${UNINSTALL_KEY}"
SectionEnd
