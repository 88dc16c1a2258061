# CPU seconds per second of audio of one live stream, and the cost of preparing one.
quorl_benchmark(NAME live_stream_bench
  SOURCES live_stream_bench.cpp
  DEPS pitch_live_stream pitch_core platform)
