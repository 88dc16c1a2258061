# Writes the sanitized form of a .nam model and prints both identities.
quorl_program(NAME nam_sanitize
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/nam_sanitize.cpp
  DEPS nam_orvel_nam nam_tubenet platform tool_command_line)
