# The editor's frame costs: building a frame on the GUI thread (input layer,
# painter, capture of the draw lists) and rendering it offscreen on llvmpipe.
if(TARGET talvo_gui)
  quorl_benchmark(NAME gui_frame_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/gui_frame_bench.cpp DEPS talvo_gui plugin_editor quorl_assets)
endif()
