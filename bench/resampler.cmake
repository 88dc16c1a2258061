quorl_benchmark(NAME resampler_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/resampler_bench.cpp
  DEPS engine_resample platform)
