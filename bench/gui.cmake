# The editor's frame costs: building a frame on the GUI thread (input layer,
# painter, capture of the draw lists) and rendering it offscreen on llvmpipe.
quorl_benchmark(NAME gui_frame_bench SOURCES gui_frame_bench.cpp DEPS talvo_gui plugin_editor plugin_lib quorl_assets platform)
# One frame of a scrolling rack column of the widget kit (eight strips, one expanded).
quorl_benchmark(NAME rack_frame_bench SOURCES rack_frame_bench.cpp DEPS widgets talvo_gui platform quorl_assets)
