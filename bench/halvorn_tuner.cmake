quorl_benchmark(NAME halvorn_tuner_bench SOURCES halvorn_tuner_bench.cpp
  DEPS pitch_halvorn_tuner)
