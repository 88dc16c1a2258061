# Runs tools with command-line numbers out of their range: each must exit
# with a non-zero status and say which range the number must lie in.
#   cmake -DCLAP_HOST=... -DHALVORN_SWEEP=... -DIR_LIBRARY=... -DAMP_CAB_RENDER=... -DWORK=<dir> -P check_refusals.cmake

file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK})

# refused(<text the output must hold> command args...)
function(refused expected_text)
  execute_process(COMMAND ${ARGN} TIMEOUT 30 RESULT_VARIABLE code OUTPUT_VARIABLE out ERROR_VARIABLE err)
  message(STATUS "${ARGN}\n${out}${err}")
  if(code EQUAL 0 OR NOT code MATCHES "^[0-9]+$")
    message(FATAL_ERROR "exit status ${code}, expected a refusal")
  endif()
  string(FIND "${out}${err}" "${expected_text}" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "output lacks \"${expected_text}\"")
  endif()
endfunction()

# The plug-in is never loaded: the options are read first.
refused("--rate takes a number from 8000 to 384000, not \"3e9\"" ${CLAP_HOST} none.clap --demo --rate 3e9)
refused("--rate takes a number from 8000 to 384000, not \"inf\"" ${CLAP_HOST} none.clap --demo --rate inf)
refused("--block takes a whole number from 1 to 65536, not \"4294967295\""
        ${CLAP_HOST} none.clap --demo --block 4294967295)
refused("seconds per note takes a number from 0.05 to 60, not \"1e12\"" ${HALVORN_SWEEP} 1e12)
refused("seconds per note takes a number from 0.05 to 60, not \"inf\"" ${HALVORN_SWEEP} inf)
refused("ORDINAL takes a whole number from 1 to 9223372036854775807, not \"0\""
        ${IR_LIBRARY} --root ${WORK}/library select 0 --state-out ${WORK}/state.bin)
refused("--channel takes a whole number from 0 to 2, not \"7\""
        ${AMP_CAB_RENDER} --input in.wav --output out.wav --channel 7)
refused("--set VALUE takes a number from 0 to 1, not \"nan\""
        ${AMP_CAB_RENDER} --input in.wav --output out.wav --set 1=nan)
