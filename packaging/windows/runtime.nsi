; NimbraFiscalRuntimeSetup.exe: installs the Qt libraries, their plugins and the mingw
; runtime that nimbra-fiscal.exe loads, for the current user (no administrator), with the
; marker the launcher looks for. makensis gets RUNTIME_DIR (the files to install), FILES_NSH
; (the File and Delete lines of those files), VERSION and OUT_FILE.
; A 64-bit installer: Windows x64 runs it natively (and so does wine64).
Target amd64-unicode
SetCompressor /SOLID lzma
RequestExecutionLevel user
ManifestDPIAware true

!include "MUI2.nsh"
!include "${FILES_NSH}"

!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\NimbraFiscalRuntime"

Name "Nimbra Fiscal Runtime ${VERSION}"
OutFile "${OUT_FILE}"
InstallDir "$LOCALAPPDATA\Programs\NimbraFiscal\Runtime"
BrandingText "Nimbra Fiscal"

!define MUI_ABORTWARNING
!insertmacro MUI_PAGE_INSTFILES
!insertmacro MUI_PAGE_FINISH
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES
!insertmacro MUI_LANGUAGE "PortugueseBR"

VIProductVersion "${VERSION}.0"
VIAddVersionKey /LANG=${LANG_PORTUGUESEBR} "ProductName" "Nimbra Fiscal Runtime"
VIAddVersionKey /LANG=${LANG_PORTUGUESEBR} "FileDescription" "Instalador do runtime do Nimbra Fiscal"
VIAddVersionKey /LANG=${LANG_PORTUGUESEBR} "FileVersion" "${VERSION}"
VIAddVersionKey /LANG=${LANG_PORTUGUESEBR} "LegalCopyright" "Nimbra Fiscal"

Section "Runtime"
  SetShellVarContext current
  SetOutPath "$INSTDIR"
  !insertmacro NIMBRA_RUNTIME_FILES
  ; Written last: a folder with the marker holds every file above.
  FileOpen $0 "$INSTDIR\nimbra-runtime.marker" w
  FileWrite $0 "Nimbra Fiscal Runtime ${VERSION}$\r$\n"
  FileClose $0
  WriteUninstaller "$INSTDIR\Desinstalar.exe"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayName" "Nimbra Fiscal Runtime"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "Publisher" "Nimbra Fiscal"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\Desinstalar.exe"'
  WriteRegStr HKCU "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\Desinstalar.exe" /S'
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoRepair" 1
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "EstimatedSize" ${SIZE_KB}
SectionEnd

; Removes exactly the files it installed, then the folders if they are empty: never a
; whole folder that might hold something else.
Section "Uninstall"
  SetShellVarContext current
  Delete "$INSTDIR\nimbra-runtime.marker"
  !insertmacro NIMBRA_RUNTIME_REMOVE
  Delete "$INSTDIR\Desinstalar.exe"
  RMDir "$INSTDIR"
  RMDir "$INSTDIR\.."
  DeleteRegKey HKCU "${UNINSTALL_KEY}"
SectionEnd
