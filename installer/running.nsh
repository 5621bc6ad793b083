; What runs from the installed folder: the service and the desktop program. Both are ended before
; their files are replaced or removed, since Windows does not let a running program's files be
; overwritten. The functions are made twice, once for the installer and once (prefix "un.") for
; the uninstaller, as NSIS requires.

!define SERVICE_NAME "veltrano"
!define SC_MANAGER_CONNECT 0x0001
!define SERVICE_STOP_AND_QUERY 0x0024  ; SERVICE_STOP | SERVICE_QUERY_STATUS
!define SERVICE_CONTROL_STOP 1
!define SERVICE_STOPPED 1
!define SYNCHRONIZE 0x00100000
!define ENDSESSION_CLOSEAPP 0x0001
; as long as the service itself waits for a stop (40 queries 250 ms apart), and a little more
!define STOP_WAIT_MS 15000

!macro RunningFunctions un
  ; Stops the service and waits until its process has ended, so korvid.exe can be replaced. Does
  ; nothing when the service is not installed or not running.
  Function ${un}StopService
    Push $0
    Push $1
    Push $2
    Push $3
    Push $4
    System::Call 'advapi32::OpenSCManagerW(p 0, p 0, i ${SC_MANAGER_CONNECT}) p .r0'
    ${If} $0 P<> 0
      System::Call 'advapi32::OpenServiceW(p r0, w "${SERVICE_NAME}", i ${SERVICE_STOP_AND_QUERY}) p .r1'
      ${If} $1 P<> 0
        ; SERVICE_STATUS_PROCESS: its second field is the state, its eighth the process id
        System::Call '*(i, i, i, i, i, i, i, i, i) p .r2'
        System::Call 'advapi32::QueryServiceStatusEx(p r1, i 0, p r2, i 36, *i .r3) i .r3'
        System::Call '*$2(i, i .r3, i, i, i, i, i, i .r4)'
        ${If} $3 <> ${SERVICE_STOPPED}
        ${AndIf} $4 <> 0
          DetailPrint "$(StoppingService)"
          System::Call 'kernel32::OpenProcess(i ${SYNCHRONIZE}, i 0, i r4) p .r4'
          System::Call 'advapi32::ControlService(p r1, i ${SERVICE_CONTROL_STOP}, p r2) i'
          ${If} $4 P<> 0
            System::Call 'kernel32::WaitForSingleObject(p r4, i ${STOP_WAIT_MS}) i'
            System::Call 'kernel32::CloseHandle(p r4)'
          ${EndIf}
        ${EndIf}
        System::Free $2
        System::Call 'advapi32::CloseServiceHandle(p r1)'
      ${EndIf}
      System::Call 'advapi32::CloseServiceHandle(p r0)'
    ${EndIf}
    Pop $4
    Pop $3
    Pop $2
    Pop $1
    Pop $0
  FunctionEnd

  ; Ends the desktop program: each of its windows in this session is told that the session ends,
  ; as Windows does when it closes applications for an update, and the program is given time to
  ; quit; what still runs then (in other sessions: the service's update runs in session 0) is
  ; ended by force.
  Function ${un}CloseApp
    Push $0
    Push $1
    Push $2
    StrCpy $0 0
    ${Do}
      FindWindow $0 "" "veltrano" "" $0
      ${If} $0 P= 0
        ${Break}
      ${EndIf}
      ; the host's window is Qt's; another program may have a window of that title
      System::Call 'user32::GetClassNameW(p r0, w .r1, i ${NSIS_MAX_STRLEN}) i'
      StrCpy $1 $1 2
      ${If} $1 S== "Qt"
        DetailPrint "$(ClosingApp)"
        System::Call 'user32::GetWindowThreadProcessId(p r0, *i .r2) i'
        System::Call 'kernel32::OpenProcess(i ${SYNCHRONIZE}, i 0, i r2) p .r2'
        SendMessage $0 ${WM_QUERYENDSESSION} 0 ${ENDSESSION_CLOSEAPP} /TIMEOUT=5000
        SendMessage $0 ${WM_ENDSESSION} 1 ${ENDSESSION_CLOSEAPP} /TIMEOUT=5000
        ${If} $2 P<> 0
          System::Call 'kernel32::WaitForSingleObject(p r2, i 10000) i'
          System::Call 'kernel32::CloseHandle(p r2)'
        ${EndIf}
      ${EndIf}
    ${Loop}
    nsExec::Exec '"$SYSDIR\taskkill.exe" /F /IM veltrano.exe'
    Pop $0  ; its exit code: it fails when nothing is left to end
    Pop $2
    Pop $1
    Pop $0
  FunctionEnd
!macroend
