quorl_benchmark(NAME quorl_logic_bench SOURCES quorl_logic_bench.cpp DEPS plugin_lib talvo platform)
