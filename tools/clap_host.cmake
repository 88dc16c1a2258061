# The command-line CLAP host: loads a .clap by path and runs a WAV file or the
# built-in plucked phrase through it. Audio files through libsndfile on
# Linux, through platform/wav (WAV only) on Windows.
if(WIN32)
  quorl_program(NAME clap_host SOURCES clap_host/clap_host_main.cpp clap_host/audio_file_wav.cpp
    DEPS talvo_clap_host platform)
  quorl_check_imports(clap_host)
else()
  pkg_check_modules(SNDFILE REQUIRED IMPORTED_TARGET sndfile)
  quorl_program(NAME clap_host SOURCES clap_host/clap_host_main.cpp clap_host/audio_file_sndfile.cpp
    DEPS talvo_clap_host platform PkgConfig::SNDFILE)
endif()

# The run.sh demo as a test: the phrase starts on A2, so with the drop at -5
# the first sounding note the plug-in publishes is E2.
add_test(NAME clap_host_demo
  COMMAND clap_host $<TARGET_FILE:kelvane_clap> --demo --drop -5
          --output ${CMAKE_CURRENT_BINARY_DIR}/clap_host_demo.wav)
set_tests_properties(clap_host_demo PROPERTIES
  PASS_REGULAR_EXPRESSION "sounding  E2 \\(note 40"
  TIMEOUT 300)

# The host's checks (tools/clap_host/host_check.py): the demo's notes as the
# Linux build prints them, a 440 Hz sine dropped an octave at 220.000 Hz and,
# in the Windows build, the demo's audio against the Linux build's (in
# QUORL_LINUX_BUILD; skipped when that build is not there).
find_program(QUORL_PYTHON python3 REQUIRED)
set(host_check_args)
if(WIN32)
  set(QUORL_LINUX_BUILD ${QUORL_ROOT}/build CACHE PATH "The Linux build the Windows host's audio is compared with")
  set(host_check_args --linux-host ${QUORL_LINUX_BUILD}/tools/clap_host
                      --linux-plugin ${QUORL_LINUX_BUILD}/plugin/Kelvane.clap)
endif()
add_test(NAME clap_host_checks
  COMMAND ${QUORL_PYTHON} ${CMAKE_CURRENT_SOURCE_DIR}/clap_host/host_check.py
          --work ${CMAKE_CURRENT_BINARY_DIR}/clap_host_checks --plugin $<TARGET_FILE:kelvane_clap>
          --notes ${CMAKE_CURRENT_SOURCE_DIR}/clap_host/demo_drop_minus5_notes.txt ${host_check_args}
          -- ${CMAKE_CROSSCOMPILING_EMULATOR} $<TARGET_FILE:clap_host>)
set_tests_properties(clap_host_checks PROPERTIES SKIP_RETURN_CODE 77 TIMEOUT 300)
