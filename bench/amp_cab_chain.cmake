quorl_benchmark(NAME amp_cab_chain_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/amp_cab_chain_bench.cpp
  DEPS engine_brisko_full engine_cab engine_cab_dsp engine_resample orvel_full_dsp orvel_full_effects_suite effects_common
       nam_orvel_nam nam_tubenet pitch_capo_live pitch_transpose pitch_live_stream pitch_core platform)
