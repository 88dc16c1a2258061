# The effects rack's listening demo: a WAV file or the plucked phrase through
# a preset of the rack (after the amp chain's low end, depth, echo and doubler when asked),
# written as a stereo float WAV. Its audio files go through the command-line
# host's (libsndfile on Linux, platform/wav on Windows), so both builds have
# it and the same render can be timed on both.
if(WIN32)
  quorl_program(NAME effects_rack_demo SOURCES effects_rack_demo.cpp clap_host/audio_file_wav.cpp
    DEPS orvel_full_effects_suite orvel_full_dsp effects_common pitch_core talvo_clap_host platform
    tool_command_line)
else()
  if(NOT TARGET PkgConfig::SNDFILE)
    pkg_check_modules(SNDFILE REQUIRED IMPORTED_TARGET sndfile)
  endif()
  quorl_program(NAME effects_rack_demo SOURCES effects_rack_demo.cpp clap_host/audio_file_sndfile.cpp
    DEPS orvel_full_effects_suite orvel_full_dsp effects_common pitch_core talvo_clap_host platform
    tool_command_line)
  target_link_libraries(effects_rack_demo PRIVATE PkgConfig::SNDFILE)
endif()

add_test(NAME effects_rack_demo_clean
  COMMAND effects_rack_demo --demo --preset clean
          --output ${CMAKE_CURRENT_BINARY_DIR}/effects_rack_demo_clean.wav)
set_tests_properties(effects_rack_demo_clean PROPERTIES
  PASS_REGULAR_EXPRESSION "output bit-identical to the input: yes"
  TIMEOUT 300)
add_test(NAME effects_rack_demo_tempo_echo
  COMMAND effects_rack_demo --demo --preset tempo-echo
          --output ${CMAKE_CURRENT_BINARY_DIR}/effects_rack_demo_tempo_echo.wav)
set_tests_properties(effects_rack_demo_tempo_echo PROPERTIES TIMEOUT 300)
add_test(NAME effects_rack_demo_amp_chain
  COMMAND effects_rack_demo --demo --preset clean --echo 0.6 --amp-doubler 0.8
          --output ${CMAKE_CURRENT_BINARY_DIR}/effects_rack_demo_amp_chain.wav)
set_tests_properties(effects_rack_demo_amp_chain PROPERTIES
  PASS_REGULAR_EXPRESSION "stages: amp echo [0-9.]+ -> amp doubler [0-9.]+ -> effects rack"
  TIMEOUT 300)
add_test(NAME effects_rack_demo_depth
  COMMAND effects_rack_demo --demo --preset clean --depth 0.8
          --output ${CMAKE_CURRENT_BINARY_DIR}/effects_rack_demo_depth.wav)
set_tests_properties(effects_rack_demo_depth PROPERTIES
  PASS_REGULAR_EXPRESSION "stages: amp depth [0-9.]+ -> effects rack"
  TIMEOUT 300)
add_test(NAME effects_rack_demo_low_end
  COMMAND effects_rack_demo --demo --preset clean --low-end 1
          --output ${CMAKE_CURRENT_BINARY_DIR}/effects_rack_demo_low_end.wav)
set_tests_properties(effects_rack_demo_low_end PROPERTIES
  PASS_REGULAR_EXPRESSION "stages: amp low end [0-9.]+ -> effects rack"
  TIMEOUT 300)
