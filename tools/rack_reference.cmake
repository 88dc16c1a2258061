# Generator of the effects rack's reference renders, kept in
# effects/suite/tests/fixtures. The kept files are the rack's output from
# before its sines and powers of ten became the rack kernels' own (rendered
# with glibc's scalar sinf and powf); `cmake --build build --target
# regenerate_rack_reference` rewrites them in the source tree with the
# current output, as the next reference.
quorl_program(NAME rack_reference SOURCES ${CMAKE_CURRENT_LIST_DIR}/rack_reference.cpp DEPS orvel_full_effects_suite tool_command_line)
add_custom_target(regenerate_rack_reference
  COMMAND rack_reference ${QUORL_ROOT}/effects/suite/tests/fixtures
  DEPENDS rack_reference
  COMMENT "Regenerating effects/suite/tests/fixtures/rack_*.f32"
  VERBATIM)
