# Host state frame check and reader. Built from the sources themselves so the
# fuzz build needs no other library: clang before 19 announces concepts as
# 201907, which hides std::expected in libstdc++ 12; clang 16 and later
# implement what it needs, so this target announces the C++20 value.
quorl_fuzz(NAME state_frame_fuzz
  SOURCES state_frame_fuzz.cpp
          ${QUORL_ROOT}/plugin/state/state_frame.cpp
          ${QUORL_ROOT}/platform/utf8.cpp
          ${QUORL_ROOT}/platform/fatal.cpp
  HEADERS_OF plugin_state platform)
if(QUORL_FUZZ AND CMAKE_CXX_COMPILER_ID STREQUAL "Clang"
   AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 19)
  target_compile_options(state_frame_fuzz PRIVATE -Wno-macro-redefined -Wno-unknown-warning-option -D__cpp_concepts=202002L)
endif()
