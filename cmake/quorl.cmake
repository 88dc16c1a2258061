# Build helpers shared by every folder.
#
#   quorl_library(NAME <target> [DSP] SOURCES ... [DEPS ...] [PRIVATE_DEPS ...]
#                 [SYSTEM_DEPS ...] [PRIVATE_SYSTEM_DEPS ...])
#     A static library from the listed sources (an interface library when the
#     folder has headers only: SOURCES omitted). DSP libraries are compiled at
#     -O3 in every build type (on Windows without turning copy and fill
#     loops into runtime calls). DEPS and SYSTEM_DEPS are what the library's
#     headers need: its users see them too. PRIVATE_DEPS and
#     PRIVATE_SYSTEM_DEPS serve its sources only: they are linked, but a user
#     that includes their headers must declare them itself.
#   quorl_tests(NAME <target> [RESOURCE_LOCK <name>] SOURCES ... [DEPS ...])
#     One GoogleTest binary registered with CTest. RESOURCE_LOCK: none of its
#     tests runs beside another test holding the same lock (state outside
#     the process that the tests share, such as Wine's registry).
#   quorl_concurrency_tests(NAME <target> [RESOURCE_LOCK <name>] SOURCES ... [DEPS ...])
#     A GoogleTest binary of tests that start threads, its tests labelled
#     `concurrency` (the ThreadSanitizer pass runs that label) and built by
#     the `concurrency_tests` target. RESOURCE_LOCK as for quorl_tests.
#   quorl_benchmark(NAME <target> SOURCES ... [DEPS ...])
#   quorl_program(NAME <target> SOURCES ... [DEPS ...])
#     A command-line program (tools/).
#   quorl_fuzz(NAME <target> SOURCES ... DEPS ... CORPUS ... [OPTIONS ...])
#   quorl_simd_sources(<target> <source> ... [FLAGS ...] [FLAGS_<set> ...])
#     Compiles each source once per instruction set of QUORL_SIMD_SETS into
#     <target> (see platform/cpu_dispatch.hpp and platform/simd/).
#
# Include roots. Includes are written from the repository root
# ("pitch/core/audio_spec.hpp"), but no target sees the repository root
# itself. Each folder of QUORL_FOLDERS gets its own include root in the build
# tree that holds that folder only (without the folders below it that are
# libraries of their own); a target sees its folder's root and, through its
# declared dependencies, theirs. An include of a library the target does not
# declare therefore fails to build.

set(QUORL_ROOT ${CMAKE_SOURCE_DIR})
set(QUORL_INCLUDE_ROOTS ${CMAKE_BINARY_DIR}/include_roots)

# GCC 12 reports false -Wrestrict/-Wstringop-overflow hits inside libstdc++'s
# string concatenation at -O2 and above (GCC bug 105329); keep them visible
# but not fatal.
set(QUORL_WARNINGS -Wall -Wextra -Werror
  $<$<CXX_COMPILER_ID:GNU>:-Wno-error=restrict -Wno-error=stringop-overflow>)
add_compile_options(-ffp-contract=off -march=x86-64-v2)

if(QUORL_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
endif()
# The fuzz tree (clang 16 or later, its own build directory): every library is
# built with the fuzzer's coverage instrumentation and ASan + UBSan, and only
# the fuzz targets link libFuzzer's main (quorl_fuzz), so a target links the
# same libraries the product does. Clang before 19 announces concepts as
# 201907, which hides std::expected in libstdc++ 12; clang 16 implements what
# it needs, so the tree announces the C++20 value.
if(QUORL_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang" OR CMAKE_CXX_COMPILER_VERSION VERSION_LESS 16)
    message(FATAL_ERROR "-DQUORL_FUZZ=ON needs clang 16 or later (CC=clang-16 CXX=clang++-16)")
  endif()
  add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=undefined
    -fno-omit-frame-pointer -gline-tables-only)
  add_link_options(-fsanitize=address,undefined)
  if(CMAKE_CXX_COMPILER_VERSION VERSION_LESS 19)
    add_compile_options($<$<COMPILE_LANGUAGE:CXX>:-D__cpp_concepts=202002L>
      $<$<COMPILE_LANGUAGE:CXX>:-Wno-macro-redefined>)
  endif()
  # Pragmas that name GCC-only warnings (kept for the g++ builds).
  add_compile_options(-Wno-unknown-warning-option)
endif()
if(QUORL_TSAN)
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
  add_compile_definitions(QUORL_NO_IFUNC=1)
  add_link_options(-fsanitize=thread)
endif()

# The include root of the calling folder (created on first use): a directory
# that mirrors the folder's place in the repository, with a link to each of
# headers and subfolders except the subfolders that are libraries of their own.
function(quorl_include_root out_var)
  file(RELATIVE_PATH folder ${QUORL_ROOT} ${CMAKE_CURRENT_SOURCE_DIR})
  string(REPLACE "/" "__" root_name "${folder}")
  set(root ${QUORL_INCLUDE_ROOTS}/${root_name})
  get_property(made GLOBAL PROPERTY QUORL_ROOT_MADE_${root_name})
  if(NOT made)
    set_property(GLOBAL PROPERTY QUORL_ROOT_MADE_${root_name} TRUE)
    file(REMOVE_RECURSE ${root})
    file(MAKE_DIRECTORY ${root}/${folder})
    # Re-run CMake when an entry appears or disappears, so the links follow.
    file(GLOB entries LIST_DIRECTORIES true CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*)
    foreach(entry IN LISTS entries)
      get_filename_component(name ${entry} NAME)
      if(IS_DIRECTORY ${entry})
        if("${folder}/${name}" IN_LIST QUORL_FOLDERS)
          continue()
        endif()
      elseif(NOT name MATCHES "\\.(hpp|h)$")
        continue()
      endif()
      file(CREATE_LINK ${entry} ${root}/${folder}/${name} SYMBOLIC)
    endforeach()
  endif()
  set(${out_var} ${root} PARENT_SCOPE)
endfunction()

function(quorl_target_defaults target)
  quorl_include_root(root)
  get_target_property(type ${target} TYPE)
  if(type STREQUAL "INTERFACE_LIBRARY")
    target_include_directories(${target} INTERFACE ${root})
    return()
  endif()
  target_compile_options(${target} PRIVATE ${QUORL_WARNINGS})
  if(type STREQUAL "EXECUTABLE" OR type STREQUAL "MODULE_LIBRARY")
    target_include_directories(${target} PRIVATE ${root})
  else()
    target_include_directories(${target} PUBLIC ${root})
  endif()
endfunction()

function(quorl_library)
  cmake_parse_arguments(Q "DSP" "NAME" "SOURCES;DEPS;PRIVATE_DEPS;SYSTEM_DEPS;PRIVATE_SYSTEM_DEPS" ${ARGN})
  if(Q_SOURCES)
    add_library(${Q_NAME} STATIC ${Q_SOURCES})
    set_property(GLOBAL APPEND PROPERTY QUORL_COMPILED_LIBRARIES ${Q_NAME})
    quorl_target_defaults(${Q_NAME})
    target_link_libraries(${Q_NAME} PUBLIC ${Q_DEPS} ${Q_SYSTEM_DEPS})
    target_link_libraries(${Q_NAME} PRIVATE ${Q_PRIVATE_DEPS} ${Q_PRIVATE_SYSTEM_DEPS})
    if(Q_DSP)
      target_compile_options(${Q_NAME} PRIVATE -O3)
      # On Windows GCC's copy and fill loops stay loops: turned into calls of
      # the runtime's memcpy and memset (a call per delay-line row and plan
      # stretch, hundreds of thousands a second in the effects rack), each
      # cost more under Wine than the short copy it made.
      if(WIN32 AND CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
        target_compile_options(${Q_NAME} PRIVATE -fno-tree-loop-distribute-patterns)
      endif()
    endif()
  else()
    if(Q_PRIVATE_DEPS OR Q_PRIVATE_SYSTEM_DEPS)
      message(FATAL_ERROR "quorl_library(${Q_NAME}): a library of headers only has no private dependencies")
    endif()
    add_library(${Q_NAME} INTERFACE)
    quorl_target_defaults(${Q_NAME})
    target_link_libraries(${Q_NAME} INTERFACE ${Q_DEPS} ${Q_SYSTEM_DEPS})
  endif()
endfunction()

# The shared body of quorl_tests and quorl_concurrency_tests: one GoogleTest
# program, its tests discovered into CTest with the extra PROPERTIES given.
function(quorl_add_test_program kind)
  cmake_parse_arguments(Q "" "NAME;RESOURCE_LOCK" "SOURCES;DEPS;PROPERTIES" ${ARGN})
  if(NOT Q_SOURCES)
    message(FATAL_ERROR "${kind}(${Q_NAME}): list the SOURCES")
  endif()
  add_executable(${Q_NAME} ${Q_SOURCES})
  quorl_target_defaults(${Q_NAME})
  target_link_libraries(${Q_NAME} PRIVATE ${Q_DEPS} quorl_test_support GTest::gtest GTest::gmock)
  # Audio tests run at full speed even in Debug builds.
  target_compile_options(${Q_NAME} PRIVATE -O2)
  include(GoogleTest)
  # A cross build lists a program's tests when CTest runs them, through the
  # emulator (see cmake/windows.cmake).
  set(discovery POST_BUILD)
  if(CMAKE_CROSSCOMPILING)
    set(discovery PRE_TEST)
  endif()
  set(lock)
  if(Q_RESOURCE_LOCK)
    set(lock RESOURCE_LOCK ${Q_RESOURCE_LOCK})
  endif()
  gtest_discover_tests(${Q_NAME} DISCOVERY_MODE ${discovery} DISCOVERY_TIMEOUT 60
    PROPERTIES TIMEOUT 600 ${Q_PROPERTIES} ${lock})
  if(WIN32)
    quorl_check_imports(${Q_NAME})
  endif()
endfunction()

function(quorl_tests)
  quorl_add_test_program(quorl_tests ${ARGN})
endfunction()

# Every binary of quorl_concurrency_tests; the ThreadSanitizer build builds
# this target alone.
add_custom_target(concurrency_tests)

function(quorl_concurrency_tests)
  cmake_parse_arguments(Q "" "NAME" "" ${ARGN})
  # A report fails the test under ThreadSanitizer; reports inside
  # third-party libraries that are known not to involve our code are listed
  # in the suppressions file.
  set(properties LABELS concurrency)
  if(QUORL_TSAN)
    list(APPEND properties ENVIRONMENT
      "TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1:suppressions=${QUORL_ROOT}/cmake/tsan_suppressions.txt")
  endif()
  quorl_add_test_program(quorl_concurrency_tests ${ARGN} PROPERTIES ${properties})
  add_dependencies(concurrency_tests ${Q_NAME})
endfunction()

function(quorl_benchmark)
  cmake_parse_arguments(Q "" "NAME" "SOURCES;DEPS" ${ARGN})
  if(NOT QUORL_BENCH)
    return()
  endif()
  add_executable(${Q_NAME} ${Q_SOURCES})
  quorl_target_defaults(${Q_NAME})
  target_compile_options(${Q_NAME} PRIVATE -O3)
  target_link_libraries(${Q_NAME} PRIVATE ${Q_DEPS} benchmark::benchmark)
endfunction()

function(quorl_program)
  cmake_parse_arguments(Q "" "NAME" "SOURCES;DEPS" ${ARGN})
  add_executable(${Q_NAME} ${Q_SOURCES})
  set_property(GLOBAL APPEND PROPERTY QUORL_PROGRAMS ${Q_NAME})
  quorl_target_defaults(${Q_NAME})
  target_link_libraries(${Q_NAME} PRIVATE ${Q_DEPS})
endfunction()

# quorl_fuzz(NAME <target> SOURCES ... DEPS ... CORPUS <folder> ... [OPTIONS ...]):
# a libFuzzer target, built only in the fuzz tree (-DQUORL_FUZZ=ON). It links
# the libraries it tests (DEPS) and compiles only its own sources. CORPUS names
# its seed folders under fuzz/corpus, OPTIONS extra libFuzzer options; both go
# to the runner's list (QUORL_FUZZ_MANIFEST), and every target joins
# quorl_fuzz_all.
function(quorl_fuzz)
  cmake_parse_arguments(Q "" "NAME" "SOURCES;DEPS;CORPUS;OPTIONS" ${ARGN})
  if(NOT QUORL_FUZZ)
    return()
  endif()
  if(NOT Q_CORPUS)
    message(FATAL_ERROR "quorl_fuzz(${Q_NAME}): name its CORPUS folders")
  endif()
  add_executable(${Q_NAME} ${Q_SOURCES})
  quorl_target_defaults(${Q_NAME})
  target_link_options(${Q_NAME} PRIVATE -fsanitize=fuzzer)
  target_link_libraries(${Q_NAME} PRIVATE ${Q_DEPS})
  if(NOT TARGET quorl_fuzz_all)
    add_custom_target(quorl_fuzz_all)
  endif()
  add_dependencies(quorl_fuzz_all ${Q_NAME})
  list(JOIN Q_CORPUS "," corpus)
  list(JOIN Q_OPTIONS " " options)
  string(STRIP "${Q_NAME} ${corpus} ${options}" line)
  set_property(GLOBAL APPEND PROPERTY QUORL_FUZZ_MANIFEST "${line}")
endfunction()

# quorl_parts(<name> ...): includes <name>.cmake of the calling folder for
# each name, in order (bench/, tools/ and fuzz/ keep one file per program
# family). A *.cmake file of the folder that is not listed stops the
# configuration, so no program is silently left out.
function(quorl_parts)
  file(GLOB present RELATIVE ${CMAKE_CURRENT_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR}/*.cmake)
  foreach(file IN LISTS present)
    string(REGEX REPLACE "\\.cmake$" "" name ${file})
    if(NOT name IN_LIST ARGN)
      message(FATAL_ERROR "${CMAKE_CURRENT_SOURCE_DIR}/${file} is not listed in its folder's CMakeLists.txt")
    endif()
  endforeach()
  foreach(name IN LISTS ARGN)
    include(${CMAKE_CURRENT_SOURCE_DIR}/${name}.cmake)
  endforeach()
endfunction()

# The instruction sets a vector kernel is compiled for, and their flags. The
# baseline (x86-64-v2) is the plain C++ version of each kernel family.
set(QUORL_SIMD_SETS avx2 avx512)
set(QUORL_SIMD_FLAGS_avx2 -mavx2 -mfma)
set(QUORL_SIMD_FLAGS_avx512 -mavx512f -mavx2 -mfma)

# quorl_simd_sources(<target> <source> ... [FLAGS <flag> ...] [FLAGS_<set> <flag> ...]):
# for each source and each set, a generated translation unit that includes
# platform/simd/<set>.hpp (the set's vector traits and namespace) and then the
# source, compiled with the set's flags, then FLAGS, then FLAGS_<set>. The
# source writes its kernels once over the traits (or as plain loops the
# compiler vectorises for the set).
function(quorl_simd_sources target)
  set(per_set_flags)
  foreach(set IN LISTS QUORL_SIMD_SETS)
    list(APPEND per_set_flags FLAGS_${set})
  endforeach()
  cmake_parse_arguments(Q "" "" "FLAGS;${per_set_flags}" ${ARGN})
  foreach(source IN LISTS Q_UNPARSED_ARGUMENTS)
    get_filename_component(path ${source} ABSOLUTE)
    get_filename_component(stem ${source} NAME_WE)
    file(RELATIVE_PATH shown ${QUORL_ROOT} ${path})
    foreach(set IN LISTS QUORL_SIMD_SETS)
      set(unit ${CMAKE_CURRENT_BINARY_DIR}/simd/${stem}.${set}.cpp)
      file(CONFIGURE OUTPUT ${unit} CONTENT
"// Generated by quorl_simd_sources: ${shown} for ${set}.
#include \"platform/simd/${set}.hpp\"
#include \"${path}\"
")
      target_sources(${target} PRIVATE ${unit})
      set(options ${QUORL_SIMD_FLAGS_${set}} ${Q_FLAGS} ${Q_FLAGS_${set}})
      set_source_files_properties(${unit} TARGET_DIRECTORY ${target} PROPERTIES COMPILE_OPTIONS "${options}")
    endforeach()
  endforeach()
endfunction()
