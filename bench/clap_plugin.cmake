# The whole plug-in through the CLAP adapter: real-time factor with and
# without parameter changes inside the host blocks.
quorl_benchmark(NAME clap_plugin_bench
  SOURCES clap_plugin_bench.cpp
  DEPS plugin_kelvane talvo_clap talvo_clap_host)
