# Model snapshots through the intake, the runtime build and the native-rate
# stage, built from the sources (see state_frame.cmake for the clang note).
if(QUORL_FUZZ)
  pkg_check_modules(NAM_INTAKE_FUZZ_LIBCRYPTO REQUIRED IMPORTED_TARGET libcrypto)
  find_path(RAPIDJSON_INTAKE_FUZZ_INCLUDE_DIR rapidjson/reader.h)
endif()
set(nam_intake_fuzz_tubenet error record model wavenet_config activation conv layer wavenet wavenet_build lstm
    model_runtime conv_kernel_baseline conv_kernel_avx2 conv_kernel_avx512)
list(TRANSFORM nam_intake_fuzz_tubenet PREPEND ${QUORL_ROOT}/nam/tubenet/)
list(TRANSFORM nam_intake_fuzz_tubenet APPEND .cpp)
quorl_fuzz(NAME nam_intake_fuzz
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/nam_intake_fuzz.cpp
          ${QUORL_ROOT}/nam/orvel_nam/intake_code.cpp
          ${QUORL_ROOT}/nam/orvel_nam/model_file.cpp
          ${QUORL_ROOT}/nam/orvel_nam/intake.cpp
          ${QUORL_ROOT}/nam/orvel_nam/factory_model.cpp
          ${QUORL_ROOT}/nam/orvel_nam/sanitization.cpp
          ${QUORL_ROOT}/nam/orvel_nam/derived.cpp
          ${nam_intake_fuzz_tubenet}
          ${QUORL_ROOT}/platform/json/json_value.cpp
          ${QUORL_ROOT}/platform/json/json_number.cpp
          ${QUORL_ROOT}/platform/json/json_reader.cpp
          ${QUORL_ROOT}/platform/json/json_writer.cpp
          ${QUORL_ROOT}/platform/files/io_error.cpp
          ${QUORL_ROOT}/platform/files/read_only_file.cpp
          ${QUORL_ROOT}/platform/files/read_whole_file.cpp
          ${QUORL_ROOT}/platform/batch_math.cpp
          ${QUORL_ROOT}/platform/batch_math_f32.cpp
          ${QUORL_ROOT}/platform/batch_math_f32_avx2.cpp
          ${QUORL_ROOT}/platform/batch_math_f32_avx512.cpp
          ${QUORL_ROOT}/platform/cpu_dispatch.cpp
          ${QUORL_ROOT}/platform/sha256.cpp
          ${QUORL_ROOT}/platform/utf8.cpp
          ${QUORL_ROOT}/platform/fatal.cpp
  DEPS PkgConfig::NAM_INTAKE_FUZZ_LIBCRYPTO
  HEADERS_OF nam_orvel_nam nam_tubenet pitch_core platform)
if(TARGET nam_intake_fuzz)
  target_include_directories(nam_intake_fuzz SYSTEM PRIVATE ${RAPIDJSON_INTAKE_FUZZ_INCLUDE_DIR})
  if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang" AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 19)
    target_compile_options(nam_intake_fuzz PRIVATE -Wno-macro-redefined -Wno-unknown-warning-option -D__cpp_concepts=202002L)
  endif()
  # clang reports a capture that gcc needs in the runtime's layer code.
  target_compile_options(nam_intake_fuzz PRIVATE -Wno-unused-lambda-capture)
  # The instruction-set kernels, as in their own folders.
  set_source_files_properties(${QUORL_ROOT}/nam/tubenet/conv_kernel_avx2.cpp ${QUORL_ROOT}/platform/batch_math_f32_avx2.cpp
    PROPERTIES COMPILE_OPTIONS "-mavx2;-fno-trapping-math")
  set_source_files_properties(${QUORL_ROOT}/nam/tubenet/conv_kernel_avx512.cpp ${QUORL_ROOT}/platform/batch_math_f32_avx512.cpp
    PROPERTIES COMPILE_OPTIONS "-mavx512f;-mavx512dq;-mprefer-vector-width=512;-fno-trapping-math")
endif()
