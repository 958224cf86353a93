; The Windows installer, made by ./build-windows with Debian's NSIS:
;   makensis -INPUTCHARSET UTF8 -DVERSION=2.01 -DDIST=dist/windows -DOUTFILE=dist/qorv-setup-2.01.exe qorv.nsi
; Per user, without administrator rights: the programs go to %LOCALAPPDATA%\Programs\QORV, the
; Start menu entries to the user's own Start menu, the uninstaller is registered under HKCU.
; The results (%LOCALAPPDATA%\QORV) and the settings (%APPDATA%\QORV) are never touched: not by
; an upgrade, not by the uninstaller. /S installs and uninstalls silently.
Unicode true
Target amd64-unicode
RequestExecutionLevel user
SetCompressor /SOLID lzma
ManifestSupportedOS all
ManifestDPIAware true

!include "MUI2.nsh"

!define PRODUCT "QORV"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\QORV"
!define ENTRY_TEST "QORV — Методика Шварца"
!define ENTRY_REPORTS "QORV — баллы и отчёты"
!define ENTRY_DESK "QORV — результаты"

Name "QORV — Методика Шварца ${VERSION}"
OutFile "${OUTFILE}"
InstallDir "$LOCALAPPDATA\Programs\QORV"
InstallDirRegKey HKCU "${UNINSTALL_KEY}" "InstallLocation"
BrandingText "QORV ${VERSION}"

VIProductVersion "${VERSION}.0.0"
VIAddVersionKey /LANG=1049 "ProductName" "QORV"
VIAddVersionKey /LANG=1049 "FileDescription" "Установка QORV — Методика Шварца"
VIAddVersionKey /LANG=1049 "FileVersion" "${VERSION}"
VIAddVersionKey /LANG=1049 "ProductVersion" "${VERSION}"
VIAddVersionKey /LANG=1049 "CompanyName" "The QORV developers"
VIAddVersionKey /LANG=1049 "LegalCopyright" "© 2026 The QORV developers"

!define MUI_ICON "${__FILEDIR__}\..\..\resources\images\qorv.ico"
!define MUI_UNICON "${__FILEDIR__}\..\..\resources\images\qorv.ico"
!define MUI_ABORTWARNING
!define MUI_FINISHPAGE_RUN "$INSTDIR\qorv.exe"
!define MUI_FINISHPAGE_RUN_TEXT "Запустить QORV"
!define MUI_FINISHPAGE_SHOWREADME "$INSTDIR\ПРОЧТИТЕ.txt"
!define MUI_FINISHPAGE_SHOWREADME_TEXT "Открыть ПРОЧТИТЕ.txt"
!define MUI_FINISHPAGE_SHOWREADME_NOTCHECKED

!insertmacro MUI_PAGE_WELCOME
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
!insertmacro MUI_PAGE_FINISH
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES
!insertmacro MUI_LANGUAGE "Russian"

Section "QORV"
  SetShellVarContext current
  SetOutPath "$INSTDIR"
  ; An upgrade writes the same names over the older version's files.
  File "${DIST}\qorv.exe"
  File "${DIST}\qorv-report.exe"
  File "${DIST}\ПРОЧТИТЕ.txt"
  File "${DIST}\LICENSE.txt"
  File "${DIST}\LICENSE-Liberation-fonts.txt"
  File "${DIST}\qorv-desk.exe"
  WriteUninstaller "$INSTDIR\uninstall.exe"

  ; The working folder of each entry is the program's folder (SetOutPath above).
  CreateShortCut "$SMPROGRAMS\${ENTRY_TEST}.lnk" "$INSTDIR\qorv.exe" "" "$INSTDIR\qorv.exe" 0
  CreateShortCut "$SMPROGRAMS\${ENTRY_DESK}.lnk" "$INSTDIR\qorv-desk.exe" "" "$INSTDIR\qorv-desk.exe" 0
  CreateShortCut "$SMPROGRAMS\${ENTRY_REPORTS}.lnk" "$INSTDIR\qorv-report.exe" "" "$INSTDIR\qorv-report.exe" 0

  ; «Приложения и возможности» of this user.
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayName" "QORV — Методика Шварца"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "Publisher" "The QORV developers"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\qorv.exe"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
  WriteRegStr HKCU "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S'
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoRepair" 1
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "EstimatedSize" 45000
SectionEnd

; Only what the installer put there goes; the results and settings folders are not looked at.
Section "Uninstall"
  SetShellVarContext current
  Delete "$SMPROGRAMS\${ENTRY_TEST}.lnk"
  Delete "$SMPROGRAMS\${ENTRY_REPORTS}.lnk"
  Delete "$SMPROGRAMS\${ENTRY_DESK}.lnk"
  Delete "$INSTDIR\qorv.exe"
  Delete "$INSTDIR\qorv-report.exe"
  Delete "$INSTDIR\qorv-desk.exe"
  Delete "$INSTDIR\ПРОЧТИТЕ.txt"
  Delete "$INSTDIR\LICENSE.txt"
  Delete "$INSTDIR\LICENSE-Liberation-fonts.txt"
  Delete "$INSTDIR\uninstall.exe"
  RMDir "$INSTDIR"
  DeleteRegKey HKCU "${UNINSTALL_KEY}"
SectionEnd
