# Cab and product state envelopes and the names of the IR library catalog
# directory; built from
# the sources like the other engine targets (see state_frame.cmake for the
# clang note). Seeds in fuzz/corpus come from tools/envelope_seeds.
if(QUORL_FUZZ)
  pkg_check_modules(FUZZ_STATE_LIBCRYPTO REQUIRED IMPORTED_TARGET libcrypto)
endif()
quorl_fuzz(NAME cab_envelope_fuzz
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/cab_envelope_fuzz.cpp
          ${QUORL_ROOT}/engine/cab/state_envelope.cpp
          ${QUORL_ROOT}/engine/cab/full_route_state.cpp
          ${QUORL_ROOT}/engine/cab/logical_library.cpp
          ${QUORL_ROOT}/platform/sha256.cpp
          ${QUORL_ROOT}/platform/utf8.cpp
          ${QUORL_ROOT}/platform/fatal.cpp
  DEPS PkgConfig::FUZZ_STATE_LIBCRYPTO)
quorl_fuzz(NAME product_state_fuzz
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/product_state_fuzz.cpp
          ${QUORL_ROOT}/engine/brisko_full/product_state.cpp
          ${QUORL_ROOT}/engine/cab/state_envelope.cpp
          ${QUORL_ROOT}/engine/cab/full_route_state.cpp
          ${QUORL_ROOT}/engine/cab/logical_library.cpp
          ${QUORL_ROOT}/platform/sha256.cpp
          ${QUORL_ROOT}/platform/utf8.cpp
          ${QUORL_ROOT}/platform/fatal.cpp
  DEPS PkgConfig::FUZZ_STATE_LIBCRYPTO)
quorl_fuzz(NAME catalog_name_fuzz
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/catalog_name_fuzz.cpp
          ${QUORL_ROOT}/engine/cab/managed_catalog.cpp
          ${QUORL_ROOT}/engine/cab/managed_library.cpp
          ${QUORL_ROOT}/engine/cab/availability.cpp
          ${QUORL_ROOT}/engine/cab/snapshot.cpp
          ${QUORL_ROOT}/engine/cab/wav_ir.cpp
          ${QUORL_ROOT}/engine/cab/logical_library.cpp
          ${QUORL_ROOT}/platform/files.cpp
          ${QUORL_ROOT}/platform/user_data.cpp
          ${QUORL_ROOT}/platform/wav.cpp
          ${QUORL_ROOT}/platform/sha256.cpp
          ${QUORL_ROOT}/platform/utf8.cpp
          ${QUORL_ROOT}/platform/fatal.cpp
  DEPS PkgConfig::FUZZ_STATE_LIBCRYPTO)
foreach(target cab_envelope_fuzz product_state_fuzz catalog_name_fuzz)
  if(TARGET ${target} AND CMAKE_CXX_COMPILER_ID STREQUAL "Clang"
     AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 19)
    target_compile_options(${target} PRIVATE -Wno-macro-redefined -Wno-unknown-warning-option -D__cpp_concepts=202002L)
  endif()
endforeach()
