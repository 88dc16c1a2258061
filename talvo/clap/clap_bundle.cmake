# talvo_clap_bundle(TARGET <t> OUTPUT_NAME <name> VERSION_SCRIPT <file> SOURCES ... DEPS ...)
#   A CLAP plug-in: one shared object named <name>.clap that exports only the
#   symbols the version script lists. Everything, the C++ runtime included, is
#   linked in privately so several plug-ins built from the same static
#   libraries can share one host process.
function(talvo_clap_bundle)
  cmake_parse_arguments(Q "" "TARGET;OUTPUT_NAME;VERSION_SCRIPT" "SOURCES;DEPS" ${ARGN})
  add_library(${Q_TARGET} MODULE ${Q_SOURCES} ${QUORL_ROOT}/talvo/runtime_release.cpp)
  quorl_target_defaults(${Q_TARGET})
  target_link_libraries(${Q_TARGET} PRIVATE ${Q_DEPS})
  set_target_properties(${Q_TARGET} PROPERTIES
    PREFIX "" SUFFIX ".clap" OUTPUT_NAME ${Q_OUTPUT_NAME}
    CXX_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON
    LINK_DEPENDS ${Q_VERSION_SCRIPT})
  target_compile_options(${Q_TARGET} PRIVATE -fvisibility=hidden -fvisibility-inlines-hidden)
  target_link_options(${Q_TARGET} PRIVATE
    -Wl,--version-script=${Q_VERSION_SCRIPT}
    -Wl,--exclude-libs,ALL -static-libstdc++ -static-libgcc -Wl,-Bsymbolic)
  if(NOT QUORL_SANITIZE AND NOT QUORL_TSAN)
    # The sanitizer runtimes resolve their hooks from the host program.
    target_link_options(${Q_TARGET} PRIVATE -Wl,-z,defs)
  endif()
endfunction()
