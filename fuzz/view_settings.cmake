# The editor's view settings file and the output of the settings program it
# runs as a child process.
quorl_fuzz(NAME view_settings_fuzz SOURCES view_settings_fuzz.cpp DEPS plugin_editor platform CORPUS view_settings)
quorl_fuzz(NAME child_output_fuzz SOURCES child_output_fuzz.cpp
  DEPS plugin_editor platform_process platform CORPUS child_output)
