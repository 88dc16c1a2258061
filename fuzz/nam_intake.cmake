# Model snapshots through the intake, the runtime build and the native-rate
# stage. -malloc_limit_mb makes an unbounded allocation a finding.
quorl_fuzz(NAME nam_intake_fuzz SOURCES nam_intake_fuzz.cpp
  DEPS nam_orvel_nam nam_tubenet pitch_core platform CORPUS nam_intake nam_models OPTIONS -malloc_limit_mb=512)
