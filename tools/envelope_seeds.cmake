# Fuzz seeds of the state envelope readers, written by the writers. The files
# are committed; `cmake --build build --target regenerate_envelope_seeds`
# rewrites them.
quorl_program(NAME envelope_seeds SOURCES envelope_seeds.cpp DEPS engine_brisko_full engine_cab platform tool_command_line)
add_custom_target(regenerate_envelope_seeds
  COMMAND envelope_seeds ${QUORL_ROOT}/fuzz/corpus
  DEPENDS envelope_seeds
  COMMENT "Regenerating fuzz/corpus envelope seeds"
  VERBATIM)
