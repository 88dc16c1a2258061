# Screenshots of the Kelvane editor from a built plug-in library.
quorl_program(NAME kelvane_screenshot SOURCES kelvane_screenshot.cpp
  DEPS plugin_lib plugin_state talvo talvo_hot_reload platform ${CMAKE_DL_LIBS})
