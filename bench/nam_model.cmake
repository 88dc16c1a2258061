quorl_benchmark(NAME nam_model_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/nam_model_bench.cpp DEPS nam_tubenet platform)
if(TARGET nam_model_bench)
  target_compile_definitions(nam_model_bench PRIVATE QUORL_NAM_TESTDATA="${QUORL_ROOT}/nam/testdata")
endif()
