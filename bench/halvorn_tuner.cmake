quorl_benchmark(NAME halvorn_tuner_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/halvorn_tuner_bench.cpp
  DEPS pitch_halvorn_tuner)
