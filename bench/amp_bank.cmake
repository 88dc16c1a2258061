quorl_benchmark(NAME amp_bank_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/amp_bank_bench.cpp
  DEPS engine_brisko_full engine_resample nam_orvel_nam nam_tubenet pitch_core platform)
