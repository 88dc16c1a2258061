# CPU time per second of audio of the stereo live transposer, side by side
# with Rubber Band's real-time finer engine on the same material.
if(QUORL_BENCH AND TARGET pitch_capo_live)
  pkg_check_modules(RUBBERBAND IMPORTED_TARGET rubberband)
  if(RUBBERBAND_FOUND)
    quorl_benchmark(NAME transpose_bench
      SOURCES ${CMAKE_CURRENT_LIST_DIR}/transpose_bench.cpp
      DEPS pitch_capo_live PkgConfig::RUBBERBAND)
  else()
    message(STATUS "transpose_bench skipped: rubberband not found (scripts/setup.sh installs it)")
  endif()
endif()
