# cmake -DPROGRAM=<file.exe|.dll> -DOBJDUMP=<objdump> -P check_windows_imports.cmake
cmake_policy(VERSION 3.25)
# Fails unless every DLL the program imports is one of Windows' own, so a
# user's machine needs nothing else (the C++ runtime, libgcc and winpthreads
# are linked statically). uiautomationcore.dll serves screen readers (UI
# Automation, in every Windows since Vista).
set(system_dlls
  advapi32.dll bcrypt.dll comdlg32.dll d3d11.dll d3dcompiler_47.dll dwmapi.dll dxgi.dll gdi32.dll imm32.dll
  kernel32.dll msvcrt.dll ntdll.dll ole32.dll oleaut32.dll shell32.dll shlwapi.dll uiautomationcore.dll user32.dll
  uxtheme.dll version.dll winmm.dll ws2_32.dll)
execute_process(COMMAND ${OBJDUMP} -p ${PROGRAM} OUTPUT_VARIABLE dump RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "${OBJDUMP} -p ${PROGRAM} failed")
endif()
string(REGEX MATCHALL "DLL Name: [^\r\n]+" lines "${dump}")
if(NOT lines)
  message(FATAL_ERROR "${PROGRAM}: no import table found")
endif()
set(foreign)
foreach(line IN LISTS lines)
  string(REPLACE "DLL Name: " "" dll "${line}")
  string(STRIP "${dll}" dll)
  string(TOLOWER "${dll}" lower)
  if(NOT lower IN_LIST system_dlls AND NOT lower MATCHES "^api-ms-win-")
    list(APPEND foreign ${dll})
  endif()
  message(STATUS "imports ${dll}")
endforeach()
if(foreign)
  message(FATAL_ERROR "${PROGRAM} imports DLLs that are not Windows' own: ${foreign}")
endif()
