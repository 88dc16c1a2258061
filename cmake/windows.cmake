# The Windows x64 build (cross compiled with cmake/mingw-w64-x86_64.cmake).
# Test programs run under Wine in a prefix inside the build folder, made by
# scripts/wine_prefix.sh before the tests run; CTest finds each program's
# tests when it runs them (discovery needs the emulator, so never at build
# time). GoogleTest is built from Debian's sources.

set(QUORL_WINE_PREFIX ${CMAKE_BINARY_DIR}/wine-prefix)
# Every program runs on the prefix's X server (scripts/wine_run.sh
# --display): Direct3D 11 needs one under Wine, and whichever program
# starts Wine's desktop process gives it that program's display.
set(CMAKE_CROSSCOMPILING_EMULATOR ${QUORL_ROOT}/scripts/wine_run.sh --display ${QUORL_WINE_PREFIX})

set(gtest_disable_pthreads ON CACHE BOOL "" FORCE)
set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
add_subdirectory(/usr/src/googletest ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL SYSTEM)

# The Windows versions' build needs no benchmarks (Google Benchmark is a
# Linux package here).
set(QUORL_BENCH OFF CACHE BOOL "" FORCE)

# In C++23 mode GCC 12's <typeinfo> defines std::type_info::operator== inline
# while MinGW's static libstdc++ (tinfo.o) still defines it out of line, so
# any program that compares type_info objects (std::make_shared does) and
# pulls tinfo.o in gets the symbol twice (GCC bug 110572, fixed in GCC 13.3).
# The two definitions do the same thing; the linker keeps the first. A real
# duplicate definition of our own still fails the Linux build of the same
# sources.
add_link_options(-Wl,--allow-multiple-definition)

# target_clones needs the ELF ifunc mechanism, which PE has not: loops that
# are given one keep their baseline version on Windows (the hot ones go
# through platform::run_cloned instead, see platform/cpu_dispatch.hpp).
add_compile_definitions(QUORL_NO_IFUNC=1)

# Header-only libraries from Debian's packages, each seen through a folder of
# its own (never /usr/include itself, whose Linux headers would shadow the
# MinGW ones).
set(QUORL_WINDOWS_HEADERS ${CMAKE_BINARY_DIR}/windows_headers)
file(MAKE_DIRECTORY ${QUORL_WINDOWS_HEADERS})
foreach(name rapidjson stb)
  file(CREATE_LINK /usr/include/${name} ${QUORL_WINDOWS_HEADERS}/${name} SYMBOLIC)
endforeach()
set(RAPIDJSON_INCLUDE_DIR ${QUORL_WINDOWS_HEADERS} CACHE PATH "RapidJSON's headers for the Windows build" FORCE)

# quorl_debian_source(<var> <binary-package>): the unpacked Debian source
# package of that binary package's version (scripts/debian_source.sh, which
# keeps a checked copy in its cache).
function(quorl_debian_source var package)
  execute_process(COMMAND ${QUORL_ROOT}/scripts/debian_source.sh ${package}
    OUTPUT_VARIABLE tree OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE status)
  if(NOT status EQUAL 0 OR NOT IS_DIRECTORY "${tree}")
    message(FATAL_ERROR "The Debian sources of ${package} are not available (scripts/debian_source.sh ${package})")
  endif()
  set(${var} ${tree} PARENT_SCOPE)
endfunction()

# quorl_check_imports(<target> [UTF16_PATHS]): a test that the program
# imports only Windows' own DLLs and, with UTF16_PATHS (the plug-in and the
# tools a user runs; test programs link GoogleTest, which uses narrow
# calls), none of Windows' narrow-text calls on paths
# (cmake/check_windows_imports.cmake).
find_program(QUORL_MINGW_OBJDUMP ${QUORL_MINGW_TRIPLE}-objdump REQUIRED)
function(quorl_check_imports target)
  cmake_parse_arguments(Q "UTF16_PATHS" "" "" ${ARGN})
  add_test(NAME ${target}_imports_only_system_dlls
    COMMAND ${CMAKE_COMMAND} -DPROGRAM=$<TARGET_FILE:${target}> -DOBJDUMP=${QUORL_MINGW_OBJDUMP}
            -DUTF16_PATHS=${Q_UTF16_PATHS} -P ${QUORL_ROOT}/cmake/check_windows_imports.cmake)
endfunction()

# quorl_check_narrow_path_calls(): a test that none of our libraries and
# programs (the plug-in's own objects included) calls a narrow-text form on a
# path (cmake/check_narrow_path_calls.cmake). Called once every folder is in.
find_program(QUORL_MINGW_NM ${QUORL_MINGW_TRIPLE}-nm REQUIRED)
function(quorl_check_narrow_path_calls)
  get_property(libraries GLOBAL PROPERTY QUORL_COMPILED_LIBRARIES)
  get_property(programs GLOBAL PROPERTY QUORL_PROGRAMS)
  # Files joined by '|': a list would be split into arguments.
  set(files)
  foreach(library IN LISTS libraries)
    string(APPEND files "$<TARGET_FILE:${library}>|")
  endforeach()
  foreach(program IN LISTS programs kelvane_clap)
    # Helpers of tests (a child process's probe) take their words as main
    # receives them on purpose.
    get_target_property(sources ${program} SOURCES)
    if(sources MATCHES "(^|;|/)tests/")
      continue()
    endif()
    string(APPEND files "$<JOIN:$<TARGET_OBJECTS:${program}>,|>|")
  endforeach()
  add_test(NAME no_narrow_path_calls
    COMMAND ${CMAKE_COMMAND} -DNM=${QUORL_MINGW_NM} "-DFILES=${files}"
            -P ${QUORL_ROOT}/cmake/check_narrow_path_calls.cmake)
endfunction()

# MinGW's GCC 12 defines std::type_info::operator== both inline (C++23's
# constexpr form, emitted by every unoptimised use such as make_shared's
# deleter lookup) and out of line in libstdc++.a, whose copy is not a COMDAT
# one; the link then reports two definitions of one function (fixed in GCC
# 13). Both copies compare the same way, so the linker may keep either. The
# Linux build links the same sources without this flag, so a real duplicate
# of our own still fails there.
add_link_options(-Wl,--allow-multiple-definition)

# The Linux build of the same tree: render comparisons run its programs for
# the reference images (./test.sh --windows builds them first).
set(QUORL_LINUX_BUILD ${QUORL_ROOT}/build CACHE PATH "The Linux build whose renders the Windows renders are compared with")
