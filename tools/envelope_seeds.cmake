# Fuzz seeds of the state envelope readers, written by the writers. The files
# are committed; `cmake --build build --target regenerate_envelope_seeds`
# rewrites them.
add_executable(envelope_seeds ${CMAKE_CURRENT_LIST_DIR}/envelope_seeds.cpp)
quorl_target_defaults(envelope_seeds)
target_link_libraries(envelope_seeds PRIVATE engine_brisko_full engine_cab platform)
add_custom_target(regenerate_envelope_seeds
  COMMAND envelope_seeds ${QUORL_ROOT}/fuzz/corpus
  DEPENDS envelope_seeds
  COMMENT "Regenerating fuzz/corpus envelope seeds"
  VERBATIM)
