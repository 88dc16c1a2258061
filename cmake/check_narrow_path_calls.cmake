# cmake -DNM=<nm> -DFILES=<a.lib|b.obj|...> -P check_narrow_path_calls.cmake
cmake_policy(VERSION 3.25)
# Fails when our own compiled code (the Windows build's libraries and
# program objects) calls the C or C++ runtime's narrow-text forms on a path:
# the C runtime reads such text in the ANSI code page, and so does a
# std::filesystem::path made from char text, where a user's folder named with
# letters outside that page ("C:\\Users\\Jürgen Ø", "Łódź") is changed or
# lost. The linked programs import these from msvcrt.dll in any case (the
# C++ runtime's own narrow forms and the start-up code use them), so they are
# looked for in the objects before the link; the imports of Windows' own
# ...A calls are checked in the linked programs (check_windows_imports.cmake).
# Paths are made with platform::path_from_utf8 and reach the system through
# platform/, which calls the wide forms.
set(narrow_runtime
  fopen freopen _open _sopen _sopen_s open _stat _stat32 _stat64 _stati64 _stat32i64 _stat64i32 stat _access
  _access_s access _mkdir mkdir _rmdir rmdir _unlink unlink remove rename _findfirst _findfirst32 _findfirst64
  _findfirsti64 getenv _dupenv_s _putenv _putenv_s putenv _getcwd _chdir _fullpath _spawnv _spawnvp _execv _execvp
  system _popen)
set(narrow_cpp
  # std::filesystem::path from char text (string, string_view, const char*).
  "std::filesystem::__cxx11::path::_S_convert<char>("
  # std::basic_filebuf / fstream opened by a char path.
  "std::basic_filebuf<char, std::char_traits<char> >::open(char const*"
  "std::basic_filebuf<char, std::char_traits<char> >::open(std::__cxx11::basic_string<char"
  "::basic_ifstream(char const*" "::basic_ofstream(char const*" "::basic_fstream(char const*"
  "::basic_ifstream(std::__cxx11::basic_string<char" "::basic_ofstream(std::__cxx11::basic_string<char"
  "::basic_fstream(std::__cxx11::basic_string<char")
string(REPLACE "|" ";" files "${FILES}")
list(REMOVE_ITEM files "")
set(found)
foreach(file IN LISTS files)
  execute_process(COMMAND ${NM} -C ${file} OUTPUT_VARIABLE symbols ERROR_QUIET RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "${NM} -C ${file} failed")
  endif()
  string(REPLACE ";" "," symbols "${symbols}")
  string(REPLACE "\n" ";" lines "${symbols}")
  set(member "${file}")
  foreach(line IN LISTS lines)
    if(line MATCHES "^([^ ]+\\.(obj|o)):$")
      set(member "${file}(${CMAKE_MATCH_1})")
      continue()
    endif()
    if(line MATCHES "^ +U (__imp_)?([A-Za-z_0-9]+)$" AND CMAKE_MATCH_2 IN_LIST narrow_runtime)
      list(APPEND found "${member}: ${CMAKE_MATCH_2}")
      continue()
    endif()
    foreach(pattern IN LISTS narrow_cpp)
      string(FIND "${line}" "${pattern}" at)
      if(NOT at EQUAL -1)
        string(REGEX REPLACE "^[0-9a-fA-F ]*[A-Za-z] " "" what "${line}")
        list(APPEND found "${member}: ${what}")
        break()
      endif()
    endforeach()
  endforeach()
endforeach()
if(found)
  list(REMOVE_DUPLICATES found)
  list(JOIN found "\n  " text)
  message(FATAL_ERROR "narrow-text path calls in our code:\n  ${text}")
endif()
list(LENGTH files count)
message(STATUS "${count} files: no narrow-text path calls")
