# cmake -DLINUX_PROGRAM=<program> -DWINDOWS_PROGRAM=<program.exe> -DCOMPARE=<png_compare>
#       -DWINE_RUN=<scripts/wine_run.sh> -DPREFIX=<wine prefix> -DOUT=<folder> -DCASES=<case;...>
#       [-DARGUMENTS=<arguments before the output file>]
#       [-DLINUX_ARGUMENTS=<...>] [-DWINDOWS_ARGUMENTS=<...>] -P compare_renders.cmake
# Renders each case with the Linux program (natively) and with the Windows
# program (under Wine, on an X server of its own), then compares the two
# PNGs with png_compare; fails when any case differs by more than its
# limits or a program fails. A case is "<name>" or "<name>|<argument>|...",
# the arguments after the output file. LINUX_ARGUMENTS and WINDOWS_ARGUMENTS,
# where one program's leading arguments differ from the other's (each
# program's own build of a library), take the place of ARGUMENTS. Each
# case's figures are printed. The images stay in OUT/linux and OUT/windows.
cmake_policy(VERSION 3.25)
if(NOT EXISTS "${LINUX_PROGRAM}")
  message(FATAL_ERROR "${LINUX_PROGRAM} is missing: build the Linux tree first (./test.sh, or scripts/build.sh build Debug)")
endif()
if(NOT DEFINED LINUX_ARGUMENTS)
  set(LINUX_ARGUMENTS ${ARGUMENTS})
endif()
if(NOT DEFINED WINDOWS_ARGUMENTS)
  set(WINDOWS_ARGUMENTS ${ARGUMENTS})
endif()
file(REMOVE_RECURSE ${OUT})
file(MAKE_DIRECTORY ${OUT}/linux ${OUT}/windows)
set(failed)
foreach(case IN LISTS CASES)
  string(REPLACE "|" ";" words "${case}")
  list(POP_FRONT words name)
  execute_process(COMMAND ${LINUX_PROGRAM} ${LINUX_ARGUMENTS} ${OUT}/linux/${name}.png ${words}
    RESULT_VARIABLE linux_status OUTPUT_QUIET)
  execute_process(COMMAND ${WINE_RUN} --display ${PREFIX} ${WINDOWS_PROGRAM} ${WINDOWS_ARGUMENTS} ${OUT}/windows/${name}.png ${words}
    RESULT_VARIABLE windows_status OUTPUT_QUIET)
  if(NOT linux_status EQUAL 0 OR NOT windows_status EQUAL 0)
    message(STATUS "${name}: rendering failed (Linux ${linux_status}, Windows ${windows_status})")
    list(APPEND failed ${name})
    continue()
  endif()
  execute_process(COMMAND ${COMPARE} ${OUT}/linux/${name}.png ${OUT}/windows/${name}.png
    RESULT_VARIABLE status OUTPUT_VARIABLE report OUTPUT_STRIP_TRAILING_WHITESPACE)
  message(STATUS "${name}: ${report} (${OUT}/windows/${name}.png)")
  if(NOT status EQUAL 0)
    list(APPEND failed ${name})
  endif()
endforeach()
if(failed)
  message(FATAL_ERROR "The Windows render differs from the Linux render: ${failed}")
endif()
