# zita-convolver is the peer of this benchmark only.
if(QUORL_BENCH)
  find_library(ZITA_CONVOLVER zita-convolver REQUIRED)
  quorl_benchmark(NAME cab_convolver_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/cab_convolver_bench.cpp
    DEPS engine_brisko_full engine_cab_dsp pitch_core platform ${ZITA_CONVOLVER})
endif()
