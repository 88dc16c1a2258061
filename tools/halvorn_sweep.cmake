# The tracker's sweep and phrase tables, optionally beside aubio's yinfft.
pkg_check_modules(SNDFILE REQUIRED IMPORTED_TARGET sndfile)
add_executable(halvorn_sweep ${CMAKE_CURRENT_LIST_DIR}/halvorn_sweep.cpp)
quorl_target_defaults(halvorn_sweep)
target_link_libraries(halvorn_sweep PRIVATE pitch_halvorn_tuner plugin_lib talvo_clap_host PkgConfig::SNDFILE)
