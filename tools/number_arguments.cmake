# Every tool reads its command-line numbers through one helper
# (platform/number_argument.hpp); this runs tools with numbers out of range
# and checks each refuses at once, naming the range, with a non-zero status.
add_test(NAME tool_number_refusals
  COMMAND ${CMAKE_COMMAND} -DCLAP_HOST=$<TARGET_FILE:clap_host> -DHALVORN_SWEEP=$<TARGET_FILE:halvorn_sweep>
          -DIR_LIBRARY=$<TARGET_FILE:ir_library> -DAMP_CAB_RENDER=$<TARGET_FILE:amp_cab_render>
          -DWORK=${CMAKE_CURRENT_BINARY_DIR}/number_refusals
          -P ${CMAKE_CURRENT_LIST_DIR}/number_arguments/check_refusals.cmake)
set_tests_properties(tool_number_refusals PROPERTIES TIMEOUT 60)
