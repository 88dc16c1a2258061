# The command-line CLAP host: loads a .clap by path and runs a WAV file or the
# built-in plucked phrase through it, or opens its editor in a window. Audio
# files through libsndfile on Linux, through platform/wav (WAV only) on
# Windows; the editor window is X11's on Linux and Win32's on Windows.
if(WIN32)
  quorl_program(NAME clap_host
    SOURCES clap_host/clap_host_main.cpp clap_host/audio_file_wav.cpp clap_host/editor_events.cpp
            clap_host/editor_window_win32.cpp
    DEPS talvo_clap_host platform tool_command_line user32)
  quorl_check_imports(clap_host UTF16_PATHS)
else()
  pkg_check_modules(SNDFILE REQUIRED IMPORTED_TARGET sndfile)
  find_package(X11 REQUIRED)
  quorl_program(NAME clap_host
    SOURCES clap_host/clap_host_main.cpp clap_host/audio_file_sndfile.cpp clap_host/editor_events.cpp
            clap_host/editor_window_x11.cpp
    DEPS talvo_clap_host platform tool_command_line PkgConfig::SNDFILE X11::X11)
  # A region of the X display as a PNG: the Windows build's editor test
  # captures the Windows host's window with the Linux build's program.
  quorl_program(NAME screen_capture SOURCES clap_host/screen_capture_x11.cpp DEPS talvo_gui platform tool_command_line X11::X11)
  if(QUORL_SANITIZE)
    # The editor's GL driver keeps allocations for the life of the process:
    # LeakSanitizer is told so, as in the window tests.
    target_sources(clap_host PRIVATE ${QUORL_ROOT}/talvo/gui/tests/driver_leak_suppressions.cpp)
  endif()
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

# The editor through a screen reader's interface (Linux): clap_host --editor
# under Xvfb and a private D-Bus session with at-spi2-core's bus and
# registry, driven through pyatspi. It starts the editor's render and AT-SPI
# threads, so it runs in the ThreadSanitizer tree as well. Skipped (77) when
# Xvfb, at-spi2-core or python3-pyatspi is missing.
if(NOT WIN32)
  add_test(NAME clap_host_editor_atspi
    COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/clap_host/editor_atspi_test.sh $<TARGET_FILE:clap_host>
            $<TARGET_FILE:kelvane_clap>)
  set(atspi_environment)
  if(QUORL_TSAN)
    set(atspi_environment
      "TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1:suppressions=${QUORL_ROOT}/cmake/tsan_suppressions.txt")
  endif()
  set_tests_properties(clap_host_editor_atspi PROPERTIES
    LABELS concurrency SKIP_RETURN_CODE 77 TIMEOUT 180
    ENVIRONMENT "${atspi_environment}")
  add_dependencies(concurrency_tests clap_host kelvane_clap)
endif()

# The Windows host's editor under Wine and Xvfb against the Linux host's in
# the same run (tools/clap_host/editor_wine_check.py): xdotool clicks the
# register's step 7 and the foot switch, each must arrive as one gesture
# with plain values, and the two windows' pictures must match. Skipped (77)
# without the Linux build. It runs alone: the Windows host's window is on
# the X server every Wine program shares, where no other window may cover it.
if(WIN32)
  add_test(NAME clap_host_editor_matches_linux
    COMMAND ${QUORL_PYTHON} ${CMAKE_CURRENT_SOURCE_DIR}/clap_host/editor_wine_check.py
            --work ${CMAKE_CURRENT_BINARY_DIR}/clap_host_editor
            --wine-run ${QUORL_ROOT}/scripts/wine_run.sh --wine-prefix ${QUORL_WINE_PREFIX}
            --windows-host $<TARGET_FILE:clap_host> --windows-plugin $<TARGET_FILE:kelvane_clap>
            --linux-host ${QUORL_LINUX_BUILD}/tools/clap_host --linux-plugin ${QUORL_LINUX_BUILD}/plugin/Kelvane.clap
            --capture ${QUORL_LINUX_BUILD}/tools/screen_capture --compare ${QUORL_LINUX_BUILD}/talvo/gui/png_compare)
  set_tests_properties(clap_host_editor_matches_linux PROPERTIES SKIP_RETURN_CODE 77 TIMEOUT 600 RUN_SERIAL ON)
endif()
