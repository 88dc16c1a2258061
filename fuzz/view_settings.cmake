# The editor's view settings reader (see state_frame.cmake for the clang note).
quorl_fuzz(NAME view_settings_fuzz
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/view_settings_fuzz.cpp
          ${QUORL_ROOT}/plugin/editor/prefs.cpp
          ${QUORL_ROOT}/plugin/editor/os_query.cpp
          ${QUORL_ROOT}/plugin/editor/unicode_text.cpp
          ${QUORL_ROOT}/platform/process/child_process.cpp
          ${QUORL_ROOT}/platform/utf8.cpp
          ${QUORL_ROOT}/platform/fatal.cpp)
if(TARGET view_settings_fuzz AND CMAKE_CXX_COMPILER_ID STREQUAL "Clang"
   AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 19)
  target_compile_options(view_settings_fuzz PRIVATE -Wno-macro-redefined -Wno-unknown-warning-option -D__cpp_concepts=202002L)
endif()
