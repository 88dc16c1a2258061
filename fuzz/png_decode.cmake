# PNG decoding from bytes (see state_frame.cmake for the clang note).
find_package(PNG REQUIRED)
quorl_fuzz(NAME png_decode_fuzz
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/png_decode_fuzz.cpp
          ${QUORL_ROOT}/talvo/gui/png_writer.cpp
          ${QUORL_ROOT}/talvo/gui/toolkit/image.cpp
          ${QUORL_ROOT}/talvo/gui/toolkit/color.cpp
          ${QUORL_ROOT}/platform/fatal.cpp
  HEADERS_OF talvo_gui talvo_gui_toolkit platform)
if(TARGET png_decode_fuzz)
  target_link_libraries(png_decode_fuzz PRIVATE PNG::PNG)
  if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang" AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 19)
    target_compile_options(png_decode_fuzz PRIVATE -Wno-macro-redefined -Wno-unknown-warning-option -D__cpp_concepts=202002L)
  endif()
endif()
