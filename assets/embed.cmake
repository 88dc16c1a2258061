# Files compiled into the program as byte arrays.
#
#   quorl_embedded_library(<target> <namespace>)
#     A static library (initially empty) whose embedded files are reached as
#     `std::span<const std::uint8_t> <namespace>::<name>()`.
#   quorl_embed(<target> <name> <file>)
#     Adds <file> (relative to the calling folder) to <target> as <name>(),
#     declared in the generated header "<folder>/embedded/<name>.hpp", with
#     <folder> the calling folder's path from the repository root. The array
#     is regenerated whenever the file changes.
#
# The same file runs in script mode (cmake -P) to write one array's source.

if(CMAKE_SCRIPT_MODE_FILE)
  # -DINPUT=<file> -DOUTPUT=<source> -DHEADER=<include> -DNAMESPACE=<ns> -DNAME=<name> -DORIGIN=<text>
  file(READ "${INPUT}" hex HEX)
  string(LENGTH "${hex}" digits)
  math(EXPR size "${digits} / 2")
  if(size EQUAL 0)
    set(bytes "0")
  else()
    string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
  endif()
  file(WRITE "${OUTPUT}.tmp"
"// Generated from ${ORIGIN} by assets/embed.cmake; do not edit.\n"
"#include \"${HEADER}\"\n\n"
"namespace ${NAMESPACE} {\nnamespace {\n\n"
"alignas(16) constexpr std::uint8_t k_bytes[] = {${bytes}};\n\n"
"}  // namespace\n\n"
"std::span<const std::uint8_t> ${NAME}() { return {k_bytes, ${size}}; }\n\n"
"}  // namespace ${NAMESPACE}\n")
  file(RENAME "${OUTPUT}.tmp" "${OUTPUT}")
  return()
endif()

function(quorl_embedded_library target namespace)
  add_library(${target} STATIC)
  quorl_target_defaults(${target})
  target_include_directories(${target} PUBLIC ${CMAKE_BINARY_DIR}/embedded_include)
  set_target_properties(${target} PROPERTIES QUORL_EMBED_NAMESPACE ${namespace})
endfunction()

function(quorl_embed target name file)
  get_target_property(namespace ${target} QUORL_EMBED_NAMESPACE)
  set(script ${CMAKE_CURRENT_FUNCTION_LIST_FILE})
  get_filename_component(input ${file} ABSOLUTE)
  file(RELATIVE_PATH folder ${QUORL_ROOT} ${CMAKE_CURRENT_SOURCE_DIR})
  file(RELATIVE_PATH origin ${QUORL_ROOT} ${input})
  set(include_path ${folder}/embedded/${name}.hpp)
  set(header ${CMAKE_BINARY_DIR}/embedded_include/${include_path})
  set(source ${CMAKE_CURRENT_BINARY_DIR}/embedded/${name}.cpp)
  file(CONFIGURE OUTPUT ${header} @ONLY CONTENT
"#pragma once

// The bytes of @origin@, compiled into the program (assets/embed.cmake).

#include <cstdint>
#include <span>

namespace @namespace@ {

std::span<const std::uint8_t> @name@();

}  // namespace @namespace@
")
  add_custom_command(
    OUTPUT ${source}
    COMMAND ${CMAKE_COMMAND} -DINPUT=${input} -DOUTPUT=${source} -DHEADER=${include_path}
            -DNAMESPACE=${namespace} -DNAME=${name} -DORIGIN=${origin} -P ${script}
    DEPENDS ${input} ${script}
    COMMENT "Embedding ${origin}"
    VERBATIM)
  target_sources(${target} PRIVATE ${source})
endfunction()
