# cmake -DPROGRAM=<file.exe|.dll> -DOBJDUMP=<objdump> -P check_windows_imports.cmake
cmake_policy(VERSION 3.25)
# Fails unless every DLL the program imports is one of Windows' own, so a
# user's machine needs nothing else (the C++ runtime, libgcc and winpthreads
# are linked statically). uiautomationcore.dll serves screen readers (UI
# Automation, in every Windows since Vista).
#
# With -DUTF16_PATHS=ON, fails as well when the program imports a call that takes or gives a path,
# an environment value or the command line as narrow text: Windows reads such
# text in the ANSI code page, where a user's folder named with letters outside
# it ("C:\Users\Jürgen Ø", "Łódź") is changed or lost. Paths are UTF-8 in our
# interfaces and UTF-16 at every system call (platform/).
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

# The narrow forms of Windows' calls that name a file, folder, module,
# environment value or the command line. (The C runtime's narrow forms are
# imported by the C++ runtime and the start-up code whatever our code does:
# check_narrow_path_calls.cmake looks for them in our objects instead.)
set(narrow_calls
  CreateFileA CreateDirectoryA CreateDirectoryExA RemoveDirectoryA DeleteFileA MoveFileA MoveFileExA
  MoveFileWithProgressA ReplaceFileA CopyFileA CopyFileExA CreateHardLinkA CreateSymbolicLinkA
  FindFirstFileA FindFirstFileExA FindNextFileA GetFileAttributesA GetFileAttributesExA SetFileAttributesA
  GetFullPathNameA GetLongPathNameA GetShortPathNameA GetTempPathA GetTempFileNameA GetCurrentDirectoryA
  SetCurrentDirectoryA LoadLibraryA LoadLibraryExA GetModuleFileNameA GetModuleHandleExA
  GetEnvironmentVariableA SetEnvironmentVariableA ExpandEnvironmentStringsA GetCommandLineA CreateProcessA
  SearchPathA SHGetFolderPathA SHGetSpecialFolderPathA SHGetPathFromIDListA ShellExecuteA ShellExecuteExA)
if(NOT UTF16_PATHS)
  return()
endif()
# Import lines: "<vma> <hint> <name>".
string(REGEX MATCHALL "\n\t[0-9a-fA-F]+\t +[0-9]+ +[A-Za-z_][A-Za-z_0-9]*" entries "${dump}")
set(narrow)
foreach(entry IN LISTS entries)
  string(REGEX REPLACE ".*[\t ]([A-Za-z_][A-Za-z_0-9]*)$" "\\1" name "${entry}")
  if(name IN_LIST narrow_calls)
    list(APPEND narrow ${name})
  endif()
endforeach()
if(narrow)
  list(REMOVE_DUPLICATES narrow)
  message(FATAL_ERROR "${PROGRAM} imports narrow-text calls on paths: ${narrow}")
endif()
