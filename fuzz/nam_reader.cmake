# The JSON layer and the .nam model reader, built from their sources (see
# state_frame.cmake for the clang note). RapidJSON is header-only.
find_path(RAPIDJSON_FUZZ_INCLUDE_DIR rapidjson/reader.h)
quorl_fuzz(NAME nam_reader_fuzz
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/nam_reader_fuzz.cpp
          ${QUORL_ROOT}/platform/json/json_value.cpp
          ${QUORL_ROOT}/platform/json/json_number.cpp
          ${QUORL_ROOT}/platform/json/json_reader.cpp
          ${QUORL_ROOT}/platform/json/json_writer.cpp
          ${QUORL_ROOT}/platform/files/io_error.cpp
          ${QUORL_ROOT}/platform/files/read_whole_file.cpp
          ${QUORL_ROOT}/platform/utf8.cpp
          ${QUORL_ROOT}/platform/fatal.cpp
          ${QUORL_ROOT}/nam/tubenet/error.cpp
          ${QUORL_ROOT}/nam/tubenet/record.cpp
          ${QUORL_ROOT}/nam/tubenet/model.cpp
          ${QUORL_ROOT}/nam/tubenet/wavenet_config.cpp)
if(TARGET nam_reader_fuzz)
  target_include_directories(nam_reader_fuzz SYSTEM PRIVATE ${RAPIDJSON_FUZZ_INCLUDE_DIR})
  if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang" AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 19)
    target_compile_options(nam_reader_fuzz PRIVATE -Wno-macro-redefined -Wno-unknown-warning-option -D__cpp_concepts=202002L)
  endif()
endif()
# RapidJSON's internal stack compares null + n with its end before its first
# allocation, which clang's pointer-overflow check reports on every input
# holding a string; the check stays on for all of our own code.
set_source_files_properties(${QUORL_ROOT}/platform/json/json_reader.cpp
  PROPERTIES COMPILE_OPTIONS "-fno-sanitize=pointer-overflow")
