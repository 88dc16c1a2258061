# Host state frames: the check and reader, what the parameter record does with
# an accepted frame, and the host stream readers that deliver the bytes.
quorl_fuzz(NAME state_frame_fuzz SOURCES state_frame_fuzz.cpp DEPS plugin_state platform CORPUS state_frame)
quorl_fuzz(NAME state_recall_fuzz SOURCES state_recall_fuzz.cpp
  DEPS plugin_lib plugin_kelvane_alias plugin_state platform CORPUS state_recall)
quorl_fuzz(NAME clap_state_stream_fuzz SOURCES clap_state_stream_fuzz.cpp
  DEPS plugin_kelvane plugin_lib plugin_state talvo_clap talvo platform CORPUS host_stream)
quorl_fuzz(NAME vst3_stream_fuzz SOURCES vst3_stream_fuzz.cpp DEPS talvo_vst3 talvo platform CORPUS host_stream)
quorl_fuzz(NAME vst3_text_fuzz SOURCES vst3_text_fuzz.cpp DEPS talvo_vst3 platform CORPUS vst3_text)
