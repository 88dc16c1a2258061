# CPU seconds per second of audio of the candidate transposer, against 24 single
# capo streams and the live transposer, plus the hop-staggering check.
quorl_benchmark(NAME capo_candidate_bench
  SOURCES capo_candidate_bench.cpp
  DEPS pitch_capo_candidate pitch_capo_stream pitch_capo_live platform)
