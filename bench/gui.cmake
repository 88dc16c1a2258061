# The editor's frame costs: building a frame on the GUI thread (input layer,
# painter, capture of the draw lists) and rendering it offscreen on llvmpipe.
quorl_benchmark(NAME gui_frame_bench SOURCES gui_frame_bench.cpp DEPS talvo_gui plugin_editor plugin_lib quorl_assets platform)
