; The Windows installer of Velto VPN, made by tools/package/package:
;   makensis -DVERSION=0.1.0 -DARCH=x64|arm64 -DSOURCE=<folder with the two programs> -DOUTFILE=<setup.exe>
; It copies both programs to Program Files, installs and starts the service
; through the service program's own "install", and adds the Start-menu entry.
; The uninstaller undoes all of it; the user's profile stays unless asked for
; (a question, or /PURGE on the command line when silent).
Unicode true
!if ${ARCH} == "x64"
  Target amd64-unicode
!else
  ; Every Windows on Arm runs x86 programs; x64 ones only from Windows 11 on.
  Target x86-unicode
!endif
SetCompressor /SOLID lzma
RequestExecutionLevel admin
ManifestDPIAware true

!include MUI2.nsh
!include LogicLib.nsh
!include FileFunc.nsh
!include x64.nsh

!define PRODUCT "Velto VPN"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\VeltoVPN"

Name "${PRODUCT}"
OutFile "${OUTFILE}"
InstallDir "$PROGRAMFILES64\${PRODUCT}"
BrandingText "${PRODUCT} ${VERSION}"
VIProductVersion "${VERSION}.0"
VIAddVersionKey /LANG=1049 "ProductName" "${PRODUCT}"
VIAddVersionKey /LANG=1049 "FileDescription" "Установка ${PRODUCT}"
VIAddVersionKey /LANG=1049 "FileVersion" "${VERSION}"
VIAddVersionKey /LANG=1049 "ProductVersion" "${VERSION}"
VIAddVersionKey /LANG=1049 "LegalCopyright" "${PRODUCT}"

!define MUI_ABORTWARNING
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES
!insertmacro MUI_LANGUAGE "Russian"

Function .onInit
  ; The programs run only on the machine they were built for.
!if ${ARCH} == "x64"
  ${IfNot} ${IsNativeAMD64}
!else
  ${IfNot} ${IsNativeARM64}
!endif
    MessageBox MB_ICONSTOP|MB_OK "Эта сборка ${PRODUCT} для Windows ${ARCH}, а этот компьютер другой." /SD IDOK
    SetErrorLevel 3
    Quit
  ${EndIf}
  SetRegView 64
  ; A new version goes where the last one is.
  ReadRegStr $0 HKLM "${UNINSTALL_KEY}" "InstallLocation"
  ${If} $0 != ""
    StrCpy $INSTDIR $0
  ${EndIf}
FunctionEnd

Section "${PRODUCT}"
  SetShellVarContext all
  SetRegView 64
  ; An earlier version's service keeps its program open: it is removed first,
  ; keeping its resume record so that the new service brings the tunnel back.
  ${If} ${FileExists} "$INSTDIR\veltovpn-service.exe"
    DetailPrint "Снимаю прежнюю службу…"
    nsExec::ExecToLog '"$INSTDIR\veltovpn-service.exe" uninstall --upgrade'
    Pop $0
  ${EndIf}

  SetOutPath "$INSTDIR"
  File "${SOURCE}\veltovpn.exe"
  File "${SOURCE}\veltovpn-service.exe"
  WriteUninstaller "$INSTDIR\uninstall.exe"
  CreateShortcut "$SMPROGRAMS\${PRODUCT}.lnk" "$INSTDIR\veltovpn.exe"

  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayName" "${PRODUCT}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "Publisher" "${PRODUCT}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\veltovpn.exe"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
  WriteRegStr HKLM "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S'
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoRepair" 1
  ${GetSize} "$INSTDIR" "/S=0K" $0 $1 $2
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "EstimatedSize" $0

  DetailPrint "Ставлю службу…"
  nsExec::ExecToLog '"$INSTDIR\veltovpn-service.exe" install'
  Pop $0
  ${If} $0 != 0
    ; The programs stay: the desktop program offers to install the service when it starts.
    MessageBox MB_ICONEXCLAMATION|MB_OK "Служба ${PRODUCT} не поставилась: подробности в ProgramData\VeltoVPN\install.log. Программа предложит поставить её снова при запуске." /SD IDOK
    SetErrorLevel 2
  ${EndIf}
SectionEnd

Section "Uninstall"
  SetShellVarContext all
  SetRegView 64
  ${If} ${FileExists} "$INSTDIR\veltovpn-service.exe"
    DetailPrint "Снимаю службу…"
    nsExec::ExecToLog '"$INSTDIR\veltovpn-service.exe" uninstall'
    Pop $0
  ${EndIf}

  ; A program still running is removed at the next restart.
  Delete /REBOOTOK "$INSTDIR\veltovpn.exe"
  Delete /REBOOTOK "$INSTDIR\veltovpn-service.exe"
  Delete "$INSTDIR\uninstall.exe"
  RMDir /REBOOTOK "$INSTDIR"
  Delete "$SMPROGRAMS\${PRODUCT}.lnk"
  DeleteRegKey HKLM "${UNINSTALL_KEY}"
  ; The service's settings, journal and logs; a log the stopping service
  ; still holds goes at the next restart.
  RMDir /r /REBOOTOK "$APPDATA\VeltoVPN"

  ; What the program registered for the user who removes it: the URL scheme
  ; and the start at login would point at a program that is gone.
  SetShellVarContext current
  DeleteRegKey HKCU "Software\Classes\veltovpn"
  DeleteRegValue HKCU "Software\Microsoft\Windows\CurrentVersion\Run" "VeltoVPN"

  ${GetOptions} $CMDLINE "/PURGE" $0
  ${If} ${Errors}
    MessageBox MB_YESNO|MB_ICONQUESTION "Удалить и ваш профиль ${PRODUCT} (вход и настройки)?" /SD IDNO IDNO keep
  ${EndIf}
  RMDir /r "$APPDATA\VeltoVPN"
  keep:
SectionEnd
