# Frame costs of the widget kit's product-editor pieces on the GUI thread:
# painting through the Ui's toolkit painter and capturing the draw lists.
quorl_benchmark(NAME widgets_frame_bench SOURCES widgets_frame_bench.cpp DEPS widgets talvo_gui platform quorl_assets)
