quorl_program(NAME halvorn_sweep SOURCES halvorn_sweep.cpp DEPS pitch_halvorn_tuner pitch_core platform)
