# Runs tw-bench against data it must only measure and checks that every file is
# byte for byte as before and nothing was added:
#   cmake -DBENCH=<tw-bench> -DSAMPLE_STORE=<tw-sample-store> -DWORK=<folder> -P BenchLeavesDataAlone.cmake
cmake_minimum_required(VERSION 3.25)

file(REMOVE_RECURSE "${WORK}")
file(MAKE_DIRECTORY "${WORK}")
# The index bench picks its own database folder when none is given.
unset(ENV{TARNWICK_APP_SUPPORT})

# "path sha256" for every file under a folder, sorted.
function(snapshot folder out)
  file(GLOB_RECURSE files LIST_DIRECTORIES true RELATIVE "${folder}" "${folder}/*")
  list(SORT files)
  set(lines "")
  foreach(file IN LISTS files)
    if(IS_DIRECTORY "${folder}/${file}")
      list(APPEND lines "${file}/")
    else()
      file(SHA256 "${folder}/${file}" hash)
      list(APPEND lines "${file} ${hash}")
    endif()
  endforeach()
  set(${out} "${lines}" PARENT_SCOPE)
endfunction()

function(run_bench expected_code out)
  execute_process(COMMAND "${BENCH}" ${ARGN} RESULT_VARIABLE code OUTPUT_VARIABLE stdout ERROR_VARIABLE stderr
    TIMEOUT 300)
  if(NOT code STREQUAL "${expected_code}")
    message(FATAL_ERROR "tw-bench ${ARGN}: exit ${code}, expected ${expected_code}\n${stdout}\n${stderr}")
  endif()
  set(${out} "${stdout}" PARENT_SCOPE)
endfunction()

function(expect_same before after what)
  if(NOT before STREQUAL after)
    message(FATAL_ERROR "${what} changed.\nbefore: ${before}\nafter:  ${after}")
  endif()
endfunction()

# A location the bench made itself: generated once, then an index run that asks
# for more messages must index the three that are there and replace nothing.
set(location "${WORK}/location")
run_bench(0 generated index "${location}" --messages 3)
if(NOT generated MATCHES "\"location\":\"generated\",\"messages\":3,")
  message(FATAL_ERROR "expected three generated messages: ${generated}")
endif()
file(REMOVE_RECURSE "${location}/app-support")
snapshot("${location}" before)
run_bench(0 measured index "${location}" --messages 7)
if(NOT measured MATCHES "\"location\":\"existing\",\"messages\":3,")
  message(FATAL_ERROR "expected the existing three messages to be indexed: ${measured}")
endif()
snapshot("${location}" after)
# Without app-support of its own, a real location gets no database folder either.
expect_same("${before}" "${after}" "The existing location")

# A folder with other files but no index is refused and left alone.
set(other "${WORK}/other")
file(WRITE "${other}/keep.txt" "mine")
snapshot("${other}" before)
run_bench(2 refused index "${other}" --messages 3)
snapshot("${other}" after)
expect_same("${before}" "${after}" "The folder without an index")
# The presence bench builds a store only where there is nothing.
run_bench(1 refused presence "${other}" --shared-seconds 10)
snapshot("${other}" after)
expect_same("${before}" "${after}" "The folder without a mail store after tw-bench presence")

# The archive bench keeps the archive and removes its baseline copies.
set(ENV{TARNWICK_APP_SUPPORT} "${WORK}/app-support")
set(home "${WORK}/home")
execute_process(COMMAND "${SAMPLE_STORE}" "${home}" RESULT_VARIABLE code OUTPUT_QUIET ERROR_VARIABLE stderr TIMEOUT 300)
if(NOT code EQUAL 0)
  message(FATAL_ERROR "tw-sample-store failed: ${stderr}")
endif()
# A store whose index is in write-ahead-log mode with no writer holding it
# (the mail client quit): the scan and presence benches read it as the
# application does, so nothing appears beside the index (no "-wal", no "-shm").
file(GLOB_RECURSE indexes "${home}/Library/Mail/*/MailData/Envelope Index")
list(LENGTH indexes index_count)
if(NOT index_count EQUAL 1)
  message(FATAL_ERROR "expected one Envelope Index in the sample store: ${indexes}")
endif()
find_program(SQLITE3 sqlite3 REQUIRED)
execute_process(COMMAND "${SQLITE3}" "${indexes}" "PRAGMA journal_mode=WAL;" RESULT_VARIABLE code
  OUTPUT_VARIABLE mode ERROR_VARIABLE stderr TIMEOUT 60)
if(NOT code EQUAL 0 OR NOT mode MATCHES "^wal")
  message(FATAL_ERROR "the sample index could not be put in write-ahead-log mode: ${mode} ${stderr}")
endif()
snapshot("${home}/Library/Mail" before)
run_bench(0 scanned scan "${home}")
if(NOT scanned MATCHES "\"mode\":\"index\"")
  message(FATAL_ERROR "expected the scan bench to read the index: ${scanned}")
endif()
snapshot("${home}/Library/Mail" after)
expect_same("${before}" "${after}" "The store in write-ahead-log mode after tw-bench scan")
run_bench(0 present presence "${home}")
snapshot("${home}/Library/Mail" after)
expect_same("${before}" "${after}" "The store in write-ahead-log mode after tw-bench presence")
run_bench(0 present presence "${home}" --shared-seconds 10)
if(NOT present MATCHES "\"store\":\"existing\"")
  message(FATAL_ERROR "expected the presence bench to measure the store there: ${present}")
endif()
snapshot("${home}/Library/Mail" after)
expect_same("${before}" "${after}" "The store after tw-bench presence --shared-seconds")

run_bench(0 archived archive "${home}" "${WORK}/destination" --messages 5)
if(EXISTS "${WORK}/destination/baseline")
  message(FATAL_ERROR "the baseline copies were left beside the archive")
endif()
if(NOT EXISTS "${WORK}/destination/archive/archive-index.json")
  message(FATAL_ERROR "the archive was not kept: ${archived}")
endif()

file(REMOVE_RECURSE "${WORK}")
