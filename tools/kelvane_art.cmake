# The editor's art generator: draws assets/kelvane/*.png (run it by hand
# after changing it: kelvane_art assets/kelvane).
add_executable(kelvane_art ${CMAKE_CURRENT_SOURCE_DIR}/kelvane_art.cpp)
quorl_target_defaults(kelvane_art)
target_compile_options(kelvane_art PRIVATE -O2)
target_link_libraries(kelvane_art PRIVATE talvo_gui plugin_editor tool_command_line)
