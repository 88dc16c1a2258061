# CPU seconds per second of audio of one live stream, and the cost of preparing one.
if(TARGET pitch_live_stream)
  quorl_benchmark(NAME live_stream_bench
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/live_stream_bench.cpp
    DEPS pitch_live_stream)
endif()
