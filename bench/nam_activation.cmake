quorl_benchmark(NAME nam_activation_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/nam_activation_bench.cpp DEPS nam_tubenet platform)
