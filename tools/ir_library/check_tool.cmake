# Runs ir_library end to end in a fresh root: import (twice), list, select,
# render, the refusals of a FIFO, a directory and a corrupt file, a relative
# root, and a catalog folder holding a stray file and a damaged generation
# (whose IR the open brings back).
#   cmake -DTOOL=<ir_library> -DCABINETS=<assets/cabinets> -DWORK=<dir> -P check_tool.cmake

file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK})
set(root ${WORK}/library)

# run(<expected exit> <text the output must hold> args...)
function(run expected_code expected_text)
  execute_process(COMMAND ${TOOL} --root ${root} ${ARGN} TIMEOUT 60
                  RESULT_VARIABLE code OUTPUT_VARIABLE out ERROR_VARIABLE err)
  message(STATUS "ir_library ${ARGN}\n${out}${err}")
  if(NOT code STREQUAL "${expected_code}")
    message(FATAL_ERROR "exit status ${code}, expected ${expected_code}")
  endif()
  string(FIND "${out}${err}" "${expected_text}" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "output lacks \"${expected_text}\"")
  endif()
endfunction()

run(0 "already present: no" import ${CABINETS}/factory-2.wav)
run(0 "already present: yes" import ${CABINETS}/factory-2.wav)
run(0 "ordinal: 2" import ${CABINETS}/factory-3.wav)
run(0 "generation: 2" list)
run(0 "version 1 state" select 2 --state-out ${WORK}/state.bin)
run(0 "rendered 10865 frames at 48000 Hz, 1 channel" render --state ${WORK}/state.bin
    --input ${CABINETS}/factory-1.wav --output ${WORK}/out.wav)
if(NOT EXISTS ${WORK}/out.wav)
  message(FATAL_ERROR "no output file")
endif()

execute_process(COMMAND mkfifo ${WORK}/fifo.wav RESULT_VARIABLE made)
if(made EQUAL 0)
  run(1 "is not a regular file" import ${WORK}/fifo.wav)
endif()
run(1 "is not a regular file" import ${WORK})
file(WRITE ${WORK}/corrupt.wav "RIFF....WAVEnot a wave file")
run(1 "was not imported" import ${WORK}/corrupt.wav)
run(1 "NoSuchOrdinal" select 9 --state-out ${WORK}/other.bin)
run(0 "generation: 2" list)

file(GLOB partial ${WORK}/.state.bin.partial-*)
if(partial)
  message(FATAL_ERROR "temporary left behind: ${partial}")
endif()

# A relative root is taken from the working directory.
execute_process(COMMAND ${TOOL} --root library list WORKING_DIRECTORY ${WORK} TIMEOUT 60
                RESULT_VARIABLE code OUTPUT_VARIABLE out ERROR_VARIABLE err)
message(STATUS "ir_library --root library list\n${out}${err}")
if(NOT code EQUAL 0 OR NOT out MATCHES "generation: 2")
  message(FATAL_ERROR "a relative root does not open the same library")
endif()

# A stray file and a damaged newest generation are named and passed over.
# The IR the damaged generation added is still whole: opening the library
# brings it back (the damaged bytes no longer give its ordinal, so it takes
# one above the two that generation can have given) and says so; a new IR
# then takes the ordinal after it.
file(WRITE ${root}/catalog/notes.txt "not a catalog")
file(WRITE ${root}/catalog/catalog-00000000000000000002.ollib "damaged")
run(0 "1 stored IR(s), 2256 bytes, had no known ordinal and joined the library as new members: 3" list)
run(0 "generation: 3" list)
run(0 "ignored ${root}/catalog/notes.txt: not a catalog file of this library" list)
run(0 "ignored ${root}/catalog/catalog-00000000000000000002.ollib: damaged catalog generation" list)
run(0 "ordinal: 3" import ${CABINETS}/factory-3.wav)
run(0 "ordinal: 4" import ${CABINETS}/factory-1.wav)
run(0 "generation: 4" list)
