# CPU time per second of audio of the effects rack's units and primitives,
# and of the amp-chain effects.
if(QUORL_BENCH AND TARGET orvel_full_effects_suite AND TARGET orvel_full_dsp)
  quorl_benchmark(NAME effects_bench
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/effects_bench.cpp
    DEPS orvel_full_effects_suite orvel_full_dsp)
endif()
