if(TARGET plugin_lib)
  quorl_benchmark(NAME quorl_logic_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/quorl_logic_bench.cpp DEPS plugin_lib)
endif()
