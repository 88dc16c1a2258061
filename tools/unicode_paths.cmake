# Paths with letters outside ASCII (and outside every ANSI code page) at each
# entry point that takes one. The test program covers the plug-in's preset
# discovery and load, the user's folders and model intake; the check script
# runs the command-line programs on such paths (clap_host's render against
# the Linux build's, the IR library's import, list and select). On Windows
# both run under Wine in a prefix of their own whose user is "Jürgen Ø"
# (scripts/wine_prefix.sh), made by ./test.sh --windows.
if(WIN32)
  set(user_folders_source unicode_paths/user_folders_win32.cpp)
else()
  set(user_folders_source unicode_paths/user_folders_posix.cpp)
endif()
add_executable(unicode_paths_tests ${CMAKE_CURRENT_LIST_DIR}/unicode_paths/unicode_paths_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/${user_folders_source})
quorl_target_defaults(unicode_paths_tests)
target_link_libraries(unicode_paths_tests PRIVATE plugin_state plugin_lib talvo_clap_host nam_orvel_nam platform
  quorl_test_support GTest::gtest)
target_compile_definitions(unicode_paths_tests PRIVATE KELVANE_CLAP_PATH="$<TARGET_FILE:kelvane_clap>"
  QUORL_NAM_TESTDATA="${QUORL_ROOT}/nam/testdata")
add_dependencies(unicode_paths_tests kelvane_clap)

find_program(QUORL_PYTHON python3 REQUIRED)
if(WIN32)
  target_link_libraries(unicode_paths_tests PRIVATE shell32 ole32 uuid)
  quorl_check_imports(unicode_paths_tests)
  set(QUORL_UNICODE_WINE_PREFIX ${CMAKE_BINARY_DIR}/wine-prefix-unicode)
  set(unicode_run ${QUORL_ROOT}/scripts/wine_run.sh ${QUORL_UNICODE_WINE_PREFIX})
  # The prefix's one wineserver takes its user from the first program's
  # environment: every test here gives the same.
  set(unicode_environment "USER=Jürgen Ø")
  add_test(NAME unicode_paths_tests COMMAND ${unicode_run} $<TARGET_FILE:unicode_paths_tests>)
  add_test(NAME unicode_paths_programs
    COMMAND ${QUORL_PYTHON} ${CMAKE_CURRENT_LIST_DIR}/unicode_paths/programs_check.py
            --work ${CMAKE_CURRENT_BINARY_DIR}/unicode_paths_programs --cabinets ${QUORL_ROOT}/assets/cabinets
            --plugin $<TARGET_FILE:kelvane_clap> --clap-host $<TARGET_FILE:clap_host>
            --ir-library $<TARGET_FILE:ir_library>
            --linux-host ${QUORL_LINUX_BUILD}/tools/clap_host --linux-plugin ${QUORL_LINUX_BUILD}/plugin/Kelvane.clap
            --user-profile "${QUORL_UNICODE_WINE_PREFIX}/drive_c/users/Jürgen Ø"
            -- ${unicode_run})
  set_tests_properties(unicode_paths_tests unicode_paths_programs PROPERTIES
    ENVIRONMENT "${unicode_environment}" RESOURCE_LOCK wine_unicode_prefix TIMEOUT 300)
  set_tests_properties(unicode_paths_programs PROPERTIES SKIP_RETURN_CODE 77)
else()
  add_test(NAME unicode_paths_tests COMMAND unicode_paths_tests)
  add_test(NAME unicode_paths_programs
    COMMAND ${QUORL_PYTHON} ${CMAKE_CURRENT_LIST_DIR}/unicode_paths/programs_check.py
            --work ${CMAKE_CURRENT_BINARY_DIR}/unicode_paths_programs --cabinets ${QUORL_ROOT}/assets/cabinets
            --plugin $<TARGET_FILE:kelvane_clap> --clap-host $<TARGET_FILE:clap_host>
            --ir-library $<TARGET_FILE:ir_library>)
  set_tests_properties(unicode_paths_programs PROPERTIES TIMEOUT 300)
endif()
