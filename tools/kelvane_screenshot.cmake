# Screenshots of the Kelvane editor from a built plug-in library.
quorl_program(NAME kelvane_screenshot SOURCES kelvane_screenshot.cpp
  DEPS plugin_lib plugin_state talvo talvo_hot_reload platform tool_command_line)

# The Windows library's editor, rendered through Direct3D 11 under Wine, in
# every state the screenshots show, against the Linux library's render of
# the same state by the Linux build in the same run (cmake/compare_renders.cmake).
if(WIN32)
  set(states normal high_contrast|--high-contrast bypassed|--bypassed drop_0|--drop|0 drop_5|--drop|5
      drop_12|--drop|12)
  string(REPLACE ";" "$<SEMICOLON>" states "${states}")
  add_test(NAME kelvane_screenshot_matches_linux
    COMMAND ${CMAKE_COMMAND} -DLINUX_PROGRAM=${QUORL_LINUX_BUILD}/tools/kelvane_screenshot
            -DWINDOWS_PROGRAM=$<TARGET_FILE:kelvane_screenshot> -DCOMPARE=${QUORL_LINUX_BUILD}/talvo/gui/png_compare
            -DWINE_RUN=${QUORL_ROOT}/scripts/wine_run.sh -DPREFIX=${QUORL_WINE_PREFIX}
            -DLINUX_ARGUMENTS=${QUORL_LINUX_BUILD}/plugin/Kelvane.clap -DWINDOWS_ARGUMENTS=$<TARGET_FILE:kelvane_clap>
            -DOUT=${CMAKE_CURRENT_BINARY_DIR}/kelvane_screenshot "-DCASES=${states}"
            -P ${QUORL_ROOT}/cmake/compare_renders.cmake)
  # The editor reads the desktop settings from the registry that
  # plugin_editor_tests writes.
  set_tests_properties(kelvane_screenshot_matches_linux PROPERTIES TIMEOUT 600 RESOURCE_LOCK wine_desktop_settings)
  add_dependencies(kelvane_screenshot kelvane_clap)
  quorl_check_imports(kelvane_screenshot UTF16_PATHS)
endif()
