# What every tool's main shares: the command line as UTF-8 words, read a word
# at a time with numbers held to their ranges, and a body that ends with a
# message rather than an uncaught exception.
quorl_library(NAME tool_command_line
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/command_line/arguments.cpp ${CMAKE_CURRENT_LIST_DIR}/command_line/tool_main.cpp
  DEPS platform)
