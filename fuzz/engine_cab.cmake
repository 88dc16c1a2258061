# WAV impulse responses and IR library catalog snapshots. The resealed twin
# rewrites the checksum before reading, so the fields behind it see mutations.
quorl_fuzz(NAME wav_ir_fuzz SOURCES wav_ir_fuzz.cpp DEPS engine_cab platform CORPUS wav_ir)
quorl_fuzz(NAME ir_catalog_fuzz SOURCES ir_catalog_fuzz.cpp DEPS engine_cab platform CORPUS ir_catalog)
quorl_fuzz(NAME ir_catalog_sealed_fuzz SOURCES ir_catalog_sealed_fuzz.cpp DEPS engine_cab platform CORPUS ir_catalog)
