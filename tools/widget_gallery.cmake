# The widget gallery: every widget of the kit in its states, rendered
# offscreen into one PNG sheet per family (see widget_gallery/main.cpp).
add_executable(widget_gallery
  ${CMAKE_CURRENT_LIST_DIR}/widget_gallery/main.cpp
  ${CMAKE_CURRENT_LIST_DIR}/widget_gallery/gallery.cpp
  ${CMAKE_CURRENT_LIST_DIR}/widget_gallery/sheets_kit.cpp
  ${CMAKE_CURRENT_LIST_DIR}/widget_gallery/sheets_knob.cpp
  ${CMAKE_CURRENT_LIST_DIR}/widget_gallery/sheets_selector.cpp
  ${CMAKE_CURRENT_LIST_DIR}/widget_gallery/sheets_switch.cpp
  ${CMAKE_CURRENT_LIST_DIR}/widget_gallery/sheets_rack.cpp
  ${CMAKE_CURRENT_LIST_DIR}/widget_gallery/sheets_fx_shell.cpp)
quorl_target_defaults(widget_gallery)
target_link_libraries(widget_gallery PRIVATE widgets talvo_gui platform tool_command_line)
add_test(NAME widget_gallery COMMAND widget_gallery --out ${CMAKE_BINARY_DIR}/widget-gallery --check)
set_tests_properties(widget_gallery PROPERTIES TIMEOUT 300)
