quorl_benchmark(NAME window_components_bench
  SOURCES window_components_bench.cpp
  DEPS pitch_live_stream_components platform)
