# Generator of the resampler's coefficient tables. The generated file is
# committed; `cmake --build build --target regenerate_resampler_tables`
# rewrites it in the source tree.
add_executable(resampler_tables ${CMAKE_CURRENT_LIST_DIR}/resampler_tables.cpp)
quorl_target_defaults(resampler_tables)
target_link_libraries(resampler_tables PRIVATE engine_resample platform tool_command_line)
add_custom_target(regenerate_resampler_tables
  COMMAND resampler_tables ${QUORL_ROOT}/engine/resample/resampler_tables.cpp
  DEPENDS resampler_tables
  COMMENT "Regenerating engine/resample/resampler_tables.cpp"
  VERBATIM)
