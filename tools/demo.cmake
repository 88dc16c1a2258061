quorl_program(NAME quorl_demo SOURCES quorl_demo.cpp DEPS pitch_core platform)
