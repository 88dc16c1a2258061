# The JSON layer and the .nam model reader.
quorl_fuzz(NAME nam_reader_fuzz SOURCES nam_reader_fuzz.cpp DEPS nam_tubenet platform CORPUS nam_reader nam_models)
# RapidJSON's internal stack compares null + n with its end before its first
# allocation, which clang's pointer-overflow check reports on every input
# holding a string; the check stays on for all of our own code.
if(QUORL_FUZZ)
  set_source_files_properties(${QUORL_ROOT}/platform/json/json_reader.cpp TARGET_DIRECTORY platform
    PROPERTIES COMPILE_OPTIONS "-fno-sanitize=pointer-overflow")
endif()
