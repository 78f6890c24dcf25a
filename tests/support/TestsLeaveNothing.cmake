# Runs test binaries the way CTest does, with a home and a temporary folder of
# this check's own, and fails when anything is left in either afterwards
# (preferences, Qt's own settings, folders of a death test's child):
#   cmake -DWORK=<folder> -DRUNS=<binary|filter,...> -P TestsLeaveNothing.cmake
cmake_minimum_required(VERSION 3.25)

file(REMOVE_RECURSE "${WORK}")
file(MAKE_DIRECTORY "${WORK}/home" "${WORK}/tmp")
set(ENV{HOME} "${WORK}/home")
set(ENV{TMPDIR} "${WORK}/tmp")
foreach(name XDG_CONFIG_HOME XDG_DATA_HOME XDG_CACHE_HOME XDG_STATE_HOME XDG_RUNTIME_DIR TARNWICK_TEST_SANDBOX)
  unset(ENV{${name}})
endforeach()

# What a crashed earlier run left (its process is gone) goes with the next
# run; a sandbox without a record of its process may be one starting now.
file(WRITE "${WORK}/tmp/tarnwick-test-ended/owner.pid" "999999999")
file(WRITE "${WORK}/tmp/tarnwick-test-ended/tmp/left.eml" "x")
file(MAKE_DIRECTORY "${WORK}/tmp/tarnwick-test-starting")
set(planted TRUE)

string(REPLACE "," ";" runs "${RUNS}")
foreach(run IN LISTS runs)
  string(REPLACE "|" ";" parts "${run}")
  list(GET parts 0 binary)
  list(GET parts 1 filter)
  execute_process(COMMAND "${binary}" "--gtest_filter=${filter}" RESULT_VARIABLE code OUTPUT_VARIABLE out
    ERROR_VARIABLE out TIMEOUT 600)
  if(NOT code EQUAL 0)
    message(FATAL_ERROR "${binary} --gtest_filter=${filter}: exit ${code}\n${out}")
  endif()
  if(planted)
    if(EXISTS "${WORK}/tmp/tarnwick-test-ended")
      message(FATAL_ERROR "${binary}: the sandbox of an ended test process was not removed")
    endif()
    if(NOT IS_DIRECTORY "${WORK}/tmp/tarnwick-test-starting")
      message(FATAL_ERROR "${binary}: a sandbox without a record of its process was removed")
    endif()
    file(REMOVE_RECURSE "${WORK}/tmp/tarnwick-test-starting")
    set(planted FALSE)
  endif()
  foreach(folder home tmp)
    file(GLOB_RECURSE left LIST_DIRECTORIES true RELATIVE "${WORK}/${folder}" "${WORK}/${folder}/*")
    if(left)
      message(FATAL_ERROR "${binary} --gtest_filter=${filter} left in the ${folder} folder: ${left}")
    endif()
  endforeach()
endforeach()
file(REMOVE_RECURSE "${WORK}")
