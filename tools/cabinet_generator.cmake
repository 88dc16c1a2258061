# Generator of the nine factory cabinets. The files are committed;
# `cmake --build build --target regenerate_factory_cabinets` rewrites them.
add_executable(cabinet_generator ${CMAKE_CURRENT_LIST_DIR}/cabinet_generator.cpp)
quorl_target_defaults(cabinet_generator)
target_link_libraries(cabinet_generator PRIVATE tool_command_line)
add_custom_target(regenerate_factory_cabinets
  COMMAND cabinet_generator ${QUORL_ROOT}/assets/cabinets
  DEPENDS cabinet_generator
  COMMENT "Regenerating assets/cabinets/factory-*.wav"
  VERBATIM)
