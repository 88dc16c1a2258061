# Preset file check and parse; built from the sources like state_frame_fuzz
# (see state_frame.cmake for the clang note).
quorl_fuzz(NAME preset_file_fuzz
  SOURCES preset_file_fuzz.cpp
          ${QUORL_ROOT}/plugin/state/preset_file.cpp
          ${QUORL_ROOT}/plugin/state/state_frame.cpp
          ${QUORL_ROOT}/platform/utf8.cpp
          ${QUORL_ROOT}/platform/fatal.cpp
  HEADERS_OF plugin_state platform)
if(QUORL_FUZZ AND CMAKE_CXX_COMPILER_ID STREQUAL "Clang"
   AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 19)
  target_compile_options(preset_file_fuzz PRIVATE -Wno-macro-redefined -Wno-unknown-warning-option -D__cpp_concepts=202002L)
endif()
