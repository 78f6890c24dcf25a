# Runs a developer tool with arguments it must answer without doing anything,
# in an empty folder of its own, and checks its exit status, that its usage
# went to the expected stream, and that nothing was made:
#   cmake -DTOOL=<program> -DARGS=<a|b> -DEXPECTED=<status> -DSTREAM=<out|err>
#         -DWORK=<folder> -P ToolArguments.cmake
cmake_minimum_required(VERSION 3.25)

string(REPLACE "|" ";" ARGS "${ARGS}")
file(REMOVE_RECURSE "${WORK}")
file(MAKE_DIRECTORY "${WORK}/home")
# A tool that ignored the arguments would build, write or open its default
# places here, inside the folder that must stay empty.
set(ENV{HOME} "${WORK}/home")
set(ENV{XDG_CACHE_HOME} "${WORK}/home/.cache")
set(ENV{XDG_DATA_HOME} "${WORK}/home/.local/share")
set(ENV{TARNWICK_APP_SUPPORT} "${WORK}/home/support")
set(ENV{QT_QPA_PLATFORM} "offscreen")

execute_process(COMMAND "${TOOL}" ${ARGS} WORKING_DIRECTORY "${WORK}"
  RESULT_VARIABLE code OUTPUT_VARIABLE stdout ERROR_VARIABLE stderr TIMEOUT 60)
if(NOT code STREQUAL "${EXPECTED}")
  message(FATAL_ERROR "${TOOL} ${ARGS}: exit ${code}, expected ${EXPECTED}\n${stdout}\n${stderr}")
endif()
if(STREAM STREQUAL "out")
  set(usage "${stdout}")
else()
  set(usage "${stderr}")
endif()
if(NOT usage MATCHES "usage: ")
  message(FATAL_ERROR "${TOOL} ${ARGS}: no usage on standard ${STREAM}\nout: ${stdout}\nerr: ${stderr}")
endif()
file(GLOB_RECURSE made LIST_DIRECTORIES true RELATIVE "${WORK}" "${WORK}/*")
list(REMOVE_ITEM made "home")
if(made)
  message(FATAL_ERROR "${TOOL} ${ARGS} made: ${made}")
endif()
