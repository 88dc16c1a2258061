# The user's cabinet IR library from the command line: import, list, select
# and render through the managed IR library facade.
quorl_program(NAME ir_library
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/ir_library.cpp
  DEPS engine_brisko_full engine_cab engine_cab_dsp engine_resample platform pitch_core tool_command_line)
if(WIN32)
  # Under Wine it is run by the Unicode path checks (tools/unicode_paths.cmake).
  quorl_check_imports(ir_library UTF16_PATHS)
else()
  add_test(NAME ir_library_tool
    COMMAND ${CMAKE_COMMAND} -DTOOL=$<TARGET_FILE:ir_library> -DCABINETS=${QUORL_ROOT}/assets/cabinets
            -DWORK=${CMAKE_CURRENT_BINARY_DIR}/ir_library_check -P ${CMAKE_CURRENT_LIST_DIR}/ir_library/check_tool.cmake)
endif()
