# CPU time per second of audio of the older phase-vocoder transposer and its
# pass-through, side by side with Rubber Band's real-time faster engine.
if(QUORL_BENCH)
  pkg_check_modules(RUBBERBAND REQUIRED IMPORTED_TARGET rubberband)
endif()
quorl_benchmark(NAME orvel_transpose_bench
  SOURCES orvel_transpose_bench.cpp
  DEPS pitch_transpose pitch_capo_live pitch_live_stream pitch_core platform PkgConfig::RUBBERBAND)
