# Renders a WAV file through the amp-and-cab chain.
quorl_program(NAME amp_cab_render
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/amp_cab_render.cpp
  DEPS engine_brisko_full engine_cab engine_cab_dsp engine_resample orvel_full_dsp orvel_full_effects_suite
       effects_common nam_orvel_nam nam_tubenet pitch_capo_live pitch_transpose pitch_live_stream platform pitch_core
       tool_command_line)
