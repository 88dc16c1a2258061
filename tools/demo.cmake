add_executable(quorl_demo ${CMAKE_CURRENT_LIST_DIR}/quorl_demo.cpp)
quorl_target_defaults(quorl_demo)
target_link_libraries(quorl_demo PRIVATE pitch_core platform)
