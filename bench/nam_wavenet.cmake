quorl_benchmark(NAME nam_wavenet_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/nam_wavenet_bench.cpp DEPS nam_tubenet platform)
