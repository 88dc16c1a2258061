# Generator of the three Halvorn factory amp models. The files are committed;
# `cmake --build build --target regenerate_factory_models` rewrites them, and
# the factory_models_reproduce test checks that they come out byte for byte.
quorl_program(NAME factory_models
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/factory_models.cpp
  DEPS nam_orvel_nam platform tool_command_line)
add_custom_target(regenerate_factory_models
  COMMAND factory_models ${QUORL_ROOT}/assets/amp_models
  DEPENDS factory_models
  COMMENT "Regenerating assets/amp_models/halvorn-*.nam"
  VERBATIM)
add_test(NAME factory_models_reproduce COMMAND factory_models --check ${QUORL_ROOT}/assets/amp_models)
