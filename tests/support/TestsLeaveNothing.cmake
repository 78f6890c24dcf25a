# Runs test binaries the way CTest does, with a home and a temporary folder of
# this check's own, and fails when anything is left in either afterwards
# (preferences, Qt's own settings, folders of a death test's child):
#   cmake -DWORK=<folder> -DRUNS=<binary|filter,...> [-DNSS_WRAPPER=<libnss_wrapper.so>]
#     -P TestsLeaveNothing.cmake
# With NSS_WRAPPER (Debian's libnss-wrapper) the user database names a home of
# this check's own too ("user-home"), checked like the others: the home a
# program finds with getpwuid(), as Platform::realUserHomeDirectory() does.
cmake_minimum_required(VERSION 3.25)

file(REMOVE_RECURSE "${WORK}")
file(MAKE_DIRECTORY "${WORK}/home" "${WORK}/tmp")
set(ENV{HOME} "${WORK}/home")
set(ENV{TMPDIR} "${WORK}/tmp")
foreach(name XDG_CONFIG_HOME XDG_DATA_HOME XDG_CACHE_HOME XDG_STATE_HOME XDG_RUNTIME_DIR TARNWICK_TEST_SANDBOX
    TARNWICK_HOME)
  unset(ENV{${name}})
endforeach()
set(checked home tmp)
if(NSS_WRAPPER AND EXISTS "${NSS_WRAPPER}")
  execute_process(COMMAND id -un OUTPUT_VARIABLE user OUTPUT_STRIP_TRAILING_WHITESPACE)
  execute_process(COMMAND id -u OUTPUT_VARIABLE uid OUTPUT_STRIP_TRAILING_WHITESPACE)
  execute_process(COMMAND id -g OUTPUT_VARIABLE gid OUTPUT_STRIP_TRAILING_WHITESPACE)
  execute_process(COMMAND id -gn OUTPUT_VARIABLE group OUTPUT_STRIP_TRAILING_WHITESPACE)
  file(MAKE_DIRECTORY "${WORK}/user-home")
  file(WRITE "${WORK}/passwd" "${user}:x:${uid}:${gid}:${user}:${WORK}/user-home:/bin/sh\n")
  file(WRITE "${WORK}/group" "${group}:x:${gid}:\n")
  set(ENV{LD_PRELOAD} "${NSS_WRAPPER}")
  set(ENV{NSS_WRAPPER_PASSWD} "${WORK}/passwd")
  set(ENV{NSS_WRAPPER_GROUP} "${WORK}/group")
  list(APPEND checked user-home)
endif()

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
  foreach(folder IN LISTS checked)
    file(GLOB_RECURSE left LIST_DIRECTORIES true RELATIVE "${WORK}/${folder}" "${WORK}/${folder}/*")
    if(left)
      message(FATAL_ERROR "${binary} --gtest_filter=${filter} left in the ${folder} folder: ${left}")
    endif()
  endforeach()
endforeach()
file(REMOVE_RECURSE "${WORK}")
