; veltrano-setup.exe: installs the product folder into Program Files\veltrano, registers the
; service and the start with Windows, and writes the uninstaller. Built by make_installer.cmake,
; which defines:
;   VERSION       the product version, "1.1.24"
;   BUILD_NUMBER  the build number, 10029
;   FILES         an include file with the macros InstallFiles and RemoveFiles for the folder
;   ICON          the product's icon
;   OUT           the installer to write
;   WINTUN        optional: the tunnel adapter's driver DLL to ship beside the programs
;   COMPRESSOR    optional: NSIS's compressor, lzma unless given
;
; Command lines besides the interactive one:
;   /VERYSILENT /SUPPRESSMSGBOXES /NORESTART /SP- /FROMKORVID=1
;       no window at all; the service starts it this way (as LocalSystem) for an update and starts
;       the desktop program again itself afterwards, so a very silent installation never starts
;       it and /FROMKORVID needs nothing more
;   /SILENT /SUPPRESSMSGBOXES /NORESTART /CLOSEAPPLICATIONS
;       only the progress window; the desktop program starts it this way, so it is started again
;       at the end
; The running desktop program is always closed before its files are replaced, so
; /CLOSEAPPLICATIONS needs no handling of its own; nothing here ever restarts Windows (/NORESTART),
; and there is no question to skip before the start (/SP-).

Unicode true
Target amd64-unicode
RequestExecutionLevel admin
ManifestDPIAware true
!ifndef COMPRESSOR
  !define COMPRESSOR lzma
!endif
SetCompressor /SOLID ${COMPRESSOR}
; a file that cannot be replaced fails the installation instead of being skipped
AllowSkipFiles off

!include MUI2.nsh
!include FileFunc.nsh
!include LogicLib.nsh
!include Sections.nsh
!include WinMessages.nsh
!include "${FILES}"
!include running.nsh

!define PRODUCT "orbisel"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\veltrano"
!define RUN_KEY "Software\Microsoft\Windows\CurrentVersion\Run"
!define SHORTCUT "${PRODUCT}.lnk"

Name "${PRODUCT}"
OutFile "${OUT}"
; the service runs korvid.exe as LocalSystem, so the folder must be one only administrators may
; change: Program Files, whatever /D says
InstallDir "$PROGRAMFILES64\veltrano"
ShowInstDetails show
ShowUninstDetails show

; the same keys as the programs' own version resource, which has no copyright either
!pragma warning disable 9100
VIProductVersion "${VERSION}.${BUILD_NUMBER}"
VIFileVersion "${VERSION}.${BUILD_NUMBER}"
VIAddVersionKey /LANG=1033 "ProductName" "veltrano"
VIAddVersionKey /LANG=1033 "FileDescription" "veltrano"
VIAddVersionKey /LANG=1033 "InternalName" "veltrano-setup"
VIAddVersionKey /LANG=1033 "OriginalFilename" "veltrano-setup.exe"
VIAddVersionKey /LANG=1033 "ProductVersion" "${VERSION}.${BUILD_NUMBER}"
VIAddVersionKey /LANG=1033 "FileVersion" "${VERSION}.${BUILD_NUMBER}"

Var Mode  ; "" interactive, "progress" for /SILENT, "silent" for /VERYSILENT
Var SuppressMessages

!define MUI_ICON "${ICON}"
!define MUI_UNICON "${ICON}"
!define MUI_ABORTWARNING
!define MUI_PAGE_CUSTOMFUNCTION_PRE SkipUnlessInteractive
!insertmacro MUI_PAGE_WELCOME
!define MUI_PAGE_CUSTOMFUNCTION_PRE SkipUnlessInteractive
!insertmacro MUI_PAGE_COMPONENTS
!insertmacro MUI_PAGE_INSTFILES
!define MUI_PAGE_CUSTOMFUNCTION_PRE SkipUnlessInteractive
!define MUI_FINISHPAGE_RUN "$INSTDIR\veltrano.exe"
!define MUI_FINISHPAGE_RUN_TEXT "$(RunApp)"
!insertmacro MUI_PAGE_FINISH
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES
!insertmacro MUI_LANGUAGE "Russian"

LangString ProgramSection ${LANG_RUSSIAN} "${PRODUCT} и служба подключения"
LangString DesktopSection ${LANG_RUSSIAN} "Ярлык на рабочем столе"
LangString RunApp ${LANG_RUSSIAN} "Запустить ${PRODUCT}"
LangString StoppingService ${LANG_RUSSIAN} "Остановка службы подключения"
LangString ClosingApp ${LANG_RUSSIAN} "Закрытие ${PRODUCT}"
LangString InstallingService ${LANG_RUSSIAN} "Установка и запуск службы подключения"
LangString RemovingService ${LANG_RUSSIAN} "Удаление службы подключения"
LangString ServiceFailed ${LANG_RUSSIAN} "Служба подключения не запустилась (код $0). Запустите установку ещё раз."

!insertmacro RunningFunctions ""
!insertmacro RunningFunctions "un."

Section "$(ProgramSection)" SecProgram
  SectionIn RO
  Call StopService
  Call CloseApp

  !insertmacro InstallFiles
!ifdef WINTUN
  SetOutPath "$INSTDIR"
  File "/oname=wintun.dll" "${WINTUN}"
!endif
  WriteUninstaller "$INSTDIR\uninstall.exe"

  CreateShortcut "$SMPROGRAMS\${SHORTCUT}" "$INSTDIR\veltrano.exe"
  ; the machine's entry, not the user's: the service's update runs as LocalSystem, whose own
  ; entries no user ever sees
  WriteRegStr HKLM "${RUN_KEY}" "veltrano" '"$INSTDIR\veltrano.exe" --hidden'

  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayName" "${PRODUCT}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "Publisher" "${PRODUCT}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "Build" ${BUILD_NUMBER}
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\veltrano.exe,0"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
  WriteRegStr HKLM "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S'
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoRepair" 1
  ${GetSize} "$INSTDIR" "/S=0K /G=1" $0 $1 $2
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "EstimatedSize" $0

  ; install registers the service on the first run and points it at this folder on every run;
  ; either way it starts it
  DetailPrint "$(InstallingService)"
  nsExec::ExecToLog '"$INSTDIR\korvid.exe" install'
  Pop $0
  ${If} $0 != 0
    ${IfNot} ${Silent}
    ${AndIf} $SuppressMessages != 1
      MessageBox MB_OK|MB_ICONSTOP "$(ServiceFailed)"
    ${EndIf}
    DetailPrint "$(ServiceFailed)"
    Abort
  ${EndIf}

  ${If} $Mode == "progress"
    Exec '"$INSTDIR\veltrano.exe"'
  ${EndIf}
SectionEnd

Section "$(DesktopSection)" SecDesktop
  CreateShortcut "$DESKTOP\${SHORTCUT}" "$INSTDIR\veltrano.exe"
SectionEnd

Function .onInit
  SetRegView 64
  ; shortcuts for all users: the service's update runs as LocalSystem
  SetShellVarContext all
  StrCpy $INSTDIR "$PROGRAMFILES64\veltrano"

  ${GetParameters} $0
  ClearErrors
  ${GetOptions} $0 "/SILENT" $1
  ${IfNot} ${Errors}
    StrCpy $Mode "progress"
  ${EndIf}
  ClearErrors
  ${GetOptions} $0 "/VERYSILENT" $1
  ${IfNot} ${Errors}
    StrCpy $Mode "silent"
    SetSilent silent
  ${EndIf}
  ClearErrors
  ${GetOptions} $0 "/SUPPRESSMSGBOXES" $1
  ${IfNot} ${Errors}
    StrCpy $SuppressMessages 1
  ${EndIf}

  ; an update keeps the user's choice: no desktop shortcut comes back once it was deleted
  ${If} ${FileExists} "$INSTDIR\uninstall.exe"
  ${AndIfNot} ${FileExists} "$DESKTOP\${SHORTCUT}"
    !insertmacro UnselectSection ${SecDesktop}
  ${EndIf}
FunctionEnd

Function SkipUnlessInteractive
  ${If} $Mode != ""
    Abort
  ${EndIf}
FunctionEnd

Section Uninstall
  Call un.CloseApp
  ; stopped first, so korvid.exe has ended when its file is deleted; uninstall removes the
  ; service and its data folder
  Call un.StopService
  DetailPrint "$(RemovingService)"
  nsExec::ExecToLog '"$INSTDIR\korvid.exe" uninstall'
  Pop $0

  !insertmacro RemoveFiles
  Delete "$INSTDIR\wintun.dll"
  Delete "$INSTDIR\uninstall.exe"
  RMDir "$INSTDIR"

  Delete "$SMPROGRAMS\${SHORTCUT}"
  Delete "$DESKTOP\${SHORTCUT}"
  DeleteRegValue HKLM "${RUN_KEY}" "veltrano"
  DeleteRegKey HKLM "${UNINSTALL_KEY}"
SectionEnd

Function un.onInit
  SetRegView 64
  SetShellVarContext all
FunctionEnd
