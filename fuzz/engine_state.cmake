# Cab and product state envelopes (plain and resealed), the names of the IR
# library catalog directory, and a decoded user WAV prepared as a cab bank.
quorl_fuzz(NAME cab_envelope_fuzz SOURCES cab_envelope_fuzz.cpp DEPS engine_cab platform CORPUS cab_envelope)
quorl_fuzz(NAME cab_envelope_sealed_fuzz SOURCES cab_envelope_sealed_fuzz.cpp
  DEPS engine_cab platform CORPUS cab_envelope)
quorl_fuzz(NAME product_state_fuzz SOURCES product_state_fuzz.cpp
  DEPS engine_brisko_full engine_cab platform CORPUS product_state)
quorl_fuzz(NAME product_state_sealed_fuzz SOURCES product_state_sealed_fuzz.cpp
  DEPS engine_brisko_full engine_cab platform CORPUS product_state)
quorl_fuzz(NAME catalog_name_fuzz SOURCES catalog_name_fuzz.cpp DEPS engine_cab platform CORPUS catalog_name)
quorl_fuzz(NAME user_cab_prepare_fuzz SOURCES user_cab_prepare_fuzz.cpp
  DEPS engine_brisko_full engine_cab pitch_core platform CORPUS user_cab_prepare OPTIONS -timeout=180)
