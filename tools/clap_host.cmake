# The command-line CLAP host: loads a .clap by path and runs a WAV file or the
# built-in plucked phrase through it.
pkg_check_modules(SNDFILE REQUIRED IMPORTED_TARGET sndfile)
add_executable(clap_host ${CMAKE_CURRENT_LIST_DIR}/clap_host/clap_host_main.cpp)
quorl_target_defaults(clap_host)
target_link_libraries(clap_host PRIVATE talvo_clap_host PkgConfig::SNDFILE)
