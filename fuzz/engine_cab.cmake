# WAV impulse responses and IR library catalog snapshots; built from the
# sources like state_frame_fuzz (see state_frame.cmake for the clang note).
if(QUORL_FUZZ)
  pkg_check_modules(FUZZ_LIBCRYPTO REQUIRED IMPORTED_TARGET libcrypto)
endif()
quorl_fuzz(NAME wav_ir_fuzz
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/wav_ir_fuzz.cpp
          ${QUORL_ROOT}/engine/cab/wav_ir.cpp
          ${QUORL_ROOT}/platform/wav.cpp)
quorl_fuzz(NAME ir_catalog_fuzz
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/ir_catalog_fuzz.cpp
          ${QUORL_ROOT}/engine/cab/snapshot.cpp
          ${QUORL_ROOT}/engine/cab/logical_library.cpp
          ${QUORL_ROOT}/platform/sha256.cpp
          ${QUORL_ROOT}/platform/utf8.cpp
          ${QUORL_ROOT}/platform/fatal.cpp
  DEPS PkgConfig::FUZZ_LIBCRYPTO)
foreach(target wav_ir_fuzz ir_catalog_fuzz)
  if(TARGET ${target} AND CMAKE_CXX_COMPILER_ID STREQUAL "Clang"
     AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 19)
    target_compile_options(${target} PRIVATE -Wno-macro-redefined -Wno-unknown-warning-option -D__cpp_concepts=202002L)
  endif()
endforeach()
