# Exhaustive accuracy check of the model runtime's f32 tanh and exp.
add_executable(nam_activation_sweep ${CMAKE_CURRENT_LIST_DIR}/nam_activation_sweep.cpp)
quorl_target_defaults(nam_activation_sweep)
target_compile_options(nam_activation_sweep PRIVATE -O2)
target_link_libraries(nam_activation_sweep PRIVATE platform)
