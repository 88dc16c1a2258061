# talvo_clap_bundle(TARGET <t> OUTPUT_NAME <name> VERSION_SCRIPT <file> SOURCES ... DEPS ...
#                   [NOT_EXPORTED <symbol> ...])
#   A CLAP plug-in: one shared library named <name>.clap that exports only the
#   symbols the version script lists (on Windows a module-definition file made
#   from the same list, leaving out NOT_EXPORTED: symbols this build does not
#   define). Everything, the C++ runtime included, is linked in privately so
#   several plug-ins built from the same static libraries can share one host
#   process.
function(talvo_clap_bundle)
  cmake_parse_arguments(Q "" "TARGET;OUTPUT_NAME;VERSION_SCRIPT" "SOURCES;DEPS;NOT_EXPORTED" ${ARGN})
  add_library(${Q_TARGET} MODULE ${Q_SOURCES} ${QUORL_ROOT}/talvo/runtime_release.cpp)
  quorl_target_defaults(${Q_TARGET})
  target_link_libraries(${Q_TARGET} PRIVATE ${Q_DEPS})
  set_target_properties(${Q_TARGET} PROPERTIES
    PREFIX "" SUFFIX ".clap" OUTPUT_NAME ${Q_OUTPUT_NAME}
    CXX_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON
    LINK_DEPENDS ${Q_VERSION_SCRIPT})
  target_compile_options(${Q_TARGET} PRIVATE -fvisibility=hidden -fvisibility-inlines-hidden)
  if(WIN32)
    talvo_module_definition(${Q_TARGET} ${Q_VERSION_SCRIPT} "${Q_NOT_EXPORTED}")
    target_link_options(${Q_TARGET} PRIVATE -static)
    return()
  endif()
  target_link_options(${Q_TARGET} PRIVATE
    -Wl,--version-script=${Q_VERSION_SCRIPT}
    -Wl,--exclude-libs,ALL -static-libstdc++ -static-libgcc -Wl,-Bsymbolic)
  if(NOT QUORL_SANITIZE AND NOT QUORL_TSAN)
    # The sanitizer runtimes resolve their hooks from the host program.
    target_link_options(${Q_TARGET} PRIVATE -Wl,-z,defs)
  endif()
endfunction()

# The DLL's export list from the version script's global names: a DLL with a
# module-definition file exports those names only (nothing else is exported
# automatically). clap_entry is the one data symbol. A test checks the built
# DLL's export table against the list.
function(talvo_module_definition target version_script not_exported)
  file(READ ${version_script} script)
  string(REGEX MATCH "global:([^}]*)local:" globals "${script}")
  string(REGEX MATCHALL "[A-Za-z_][A-Za-z0-9_]*" names "${CMAKE_MATCH_1}")
  set(definition "EXPORTS\n")
  set(exports)
  foreach(name IN LISTS names)
    if(name IN_LIST not_exported)
      continue()
    endif()
    list(APPEND exports ${name})
    if(name STREQUAL "clap_entry")
      string(APPEND definition "  ${name} DATA\n")
    else()
      string(APPEND definition "  ${name}\n")
    endif()
  endforeach()
  set(file ${CMAKE_CURRENT_BINARY_DIR}/${target}.def)
  file(CONFIGURE OUTPUT ${file} CONTENT "${definition}")
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${version_script})
  target_sources(${target} PRIVATE ${file})
  add_test(NAME ${target}_exports_only_its_entries
    COMMAND ${CMAKE_COMMAND} -DLIBRARY=$<TARGET_FILE:${target}> -DOBJDUMP=${QUORL_MINGW_OBJDUMP}
            "-DEXPECTED=${exports}" -P ${QUORL_ROOT}/cmake/check_windows_exports.cmake)
endfunction()
