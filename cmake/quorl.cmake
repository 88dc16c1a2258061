# Build helpers shared by every folder.
#
#   quorl_library(NAME <target> [DSP] [SOURCES ...] [DEPS ...] [SYSTEM_DEPS ...])
#     A static library from the listed sources (default: every *.cpp directly in
#     the calling folder). DSP libraries are compiled at -O3 in every build type.
#   quorl_tests(NAME <target> [SOURCES ...] [DEPS ...])
#     One GoogleTest binary from tests/*.cpp (default) registered with CTest.
#   quorl_benchmark(NAME <target> SOURCES ... [DEPS ...])

set(QUORL_ROOT ${CMAKE_SOURCE_DIR})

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
if(QUORL_TSAN)
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
  add_compile_definitions(QUORL_NO_IFUNC=1)
  add_link_options(-fsanitize=thread)
endif()

function(quorl_target_defaults target)
  target_compile_options(${target} PRIVATE ${QUORL_WARNINGS})
  target_include_directories(${target} PUBLIC ${QUORL_ROOT})
endfunction()

function(quorl_library)
  cmake_parse_arguments(Q "DSP" "NAME" "SOURCES;DEPS;SYSTEM_DEPS" ${ARGN})
  if(NOT Q_SOURCES)
    file(GLOB Q_SOURCES CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  endif()
  if(Q_SOURCES)
    add_library(${Q_NAME} STATIC ${Q_SOURCES})
    quorl_target_defaults(${Q_NAME})
    target_link_libraries(${Q_NAME} PUBLIC ${Q_DEPS} ${Q_SYSTEM_DEPS})
    if(Q_DSP)
      target_compile_options(${Q_NAME} PRIVATE -O3)
    endif()
  else()
    add_library(${Q_NAME} INTERFACE)
    target_include_directories(${Q_NAME} INTERFACE ${QUORL_ROOT})
    target_link_libraries(${Q_NAME} INTERFACE ${Q_DEPS} ${Q_SYSTEM_DEPS})
  endif()
endfunction()

function(quorl_tests)
  cmake_parse_arguments(Q "" "NAME" "SOURCES;DEPS" ${ARGN})
  if(NOT Q_SOURCES)
    file(GLOB Q_SOURCES CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/tests/*.cpp)
  endif()
  add_executable(${Q_NAME} ${Q_SOURCES})
  quorl_target_defaults(${Q_NAME})
  target_link_libraries(${Q_NAME} PRIVATE ${Q_DEPS} quorl_test_support GTest::gtest GTest::gmock)
  # Audio tests run at full speed even in Debug builds.
  target_compile_options(${Q_NAME} PRIVATE -O2)
  include(GoogleTest)
  gtest_discover_tests(${Q_NAME} DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 600)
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

#   quorl_fuzz(NAME <target> SOURCES ... [DEPS ...])
#     A libFuzzer target; built only with clang and -DQUORL_FUZZ=ON.
function(quorl_fuzz)
  cmake_parse_arguments(Q "" "NAME" "SOURCES;DEPS" ${ARGN})
  if(NOT QUORL_FUZZ)
    return()
  endif()
  add_executable(${Q_NAME} ${Q_SOURCES})
  quorl_target_defaults(${Q_NAME})
  target_compile_options(${Q_NAME} PRIVATE -fsanitize=fuzzer,address,undefined)
  target_link_options(${Q_NAME} PRIVATE -fsanitize=fuzzer,address,undefined)
  target_link_libraries(${Q_NAME} PRIVATE ${Q_DEPS})
endfunction()
