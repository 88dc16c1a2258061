# The tracker's sweep and phrase tables, optionally beside aubio's yinfft.
pkg_check_modules(SNDFILE REQUIRED IMPORTED_TARGET sndfile)
quorl_program(NAME halvorn_sweep SOURCES halvorn_sweep.cpp
  DEPS pitch_halvorn_tuner pitch_core plugin_lib talvo_clap_host platform tool_command_line)
target_link_libraries(halvorn_sweep PRIVATE PkgConfig::SNDFILE)
