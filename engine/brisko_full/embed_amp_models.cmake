# Writes a C++ source holding the three Halvorn factory amp models as
# read-only byte arrays.
#   cmake -DMODEL_DIR=<dir> -DOUTPUT=<file.cpp> -P embed_amp_models.cmake
set(voices clean crunch lead)
set(text "// Generated at build time from assets/amp_models/halvorn-*.nam; do not edit.\n\n")
string(APPEND text "#include \"engine/brisko_full/factory_amp_models.hpp\"\n\nnamespace orvel_brisko_full::amp_model {\n\nnamespace {\n\n")
foreach(voice IN LISTS voices)
  file(READ ${MODEL_DIR}/halvorn-${voice}.nam hex HEX)
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
  string(APPEND text "const std::uint8_t k_${voice}[] = {${bytes}};\n\n")
endforeach()
string(APPEND text "const std::span<const std::uint8_t> k_models[k_halvorn_channel_count] = {k_clean, k_crunch, k_lead};\n\n")
string(APPEND text "}  // namespace\n\n")
string(APPEND text "std::span<const std::uint8_t> factory_halvorn_model_nam(std::size_t channel) noexcept {\n")
string(APPEND text "    if (channel >= k_halvorn_channel_count) return {};\n")
string(APPEND text "    return k_models[channel];\n}\n\n}  // namespace orvel_brisko_full::amp_model\n")
file(WRITE ${OUTPUT}.tmp "${text}")
file(COPY_FILE ${OUTPUT}.tmp ${OUTPUT} ONLY_IF_DIFFERENT)
