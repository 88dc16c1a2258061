quorl_benchmark(NAME fft_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/fft_bench.cpp DEPS platform)
