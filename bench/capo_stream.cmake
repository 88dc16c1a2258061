# CPU seconds per second of audio of the double-precision capo stream and bank,
# with the live stream on the same material for comparison.
quorl_benchmark(NAME capo_stream_bench
  SOURCES capo_stream_bench.cpp
  DEPS pitch_capo_stream pitch_live_stream platform)
