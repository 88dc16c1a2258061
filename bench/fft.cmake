quorl_benchmark(NAME fft_bench SOURCES fft_bench.cpp DEPS platform)
