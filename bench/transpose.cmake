# CPU time per second of audio of the stereo live transposer, side by side
# with Rubber Band's real-time finer engine on the same material.
if(QUORL_BENCH)
  pkg_check_modules(RUBBERBAND REQUIRED IMPORTED_TARGET rubberband)
endif()
quorl_benchmark(NAME transpose_bench
  SOURCES transpose_bench.cpp transpose_bench_faults.cpp
  DEPS pitch_capo_live platform PkgConfig::RUBBERBAND)
