# CPU time per second of audio of the DSP core stages and the chromatic tuner.
quorl_benchmark(NAME core_stages_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/core_stages_bench.cpp
  DEPS pitch_core pitch_halvorn_tuner)
