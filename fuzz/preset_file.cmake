# Preset file check and parse.
quorl_fuzz(NAME preset_file_fuzz SOURCES preset_file_fuzz.cpp DEPS plugin_state platform CORPUS preset_file)
