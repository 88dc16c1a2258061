# The command-line CLAP host: loads a .clap by path and runs a WAV file or the
# built-in plucked phrase through it.
pkg_check_modules(SNDFILE REQUIRED IMPORTED_TARGET sndfile)
quorl_program(NAME clap_host SOURCES clap_host/clap_host_main.cpp DEPS talvo_clap_host platform PkgConfig::SNDFILE)

# The run.sh demo as a test: the phrase starts on A2, so with the drop at -5
# the first sounding note the plug-in publishes is E2.
add_test(NAME clap_host_demo
  COMMAND clap_host $<TARGET_FILE:kelvane_clap> --demo --drop -5
          --output ${CMAKE_CURRENT_BINARY_DIR}/clap_host_demo.wav)
set_tests_properties(clap_host_demo PROPERTIES
  PASS_REGULAR_EXPRESSION "sounding  E2 \\(note 40"
  TIMEOUT 300)
