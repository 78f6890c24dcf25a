# tw_warnings(<target>): every target of ours compiles with warnings on; with
# TARNWICK_WERROR (the test command sets it) a warning stops the build.
# tw_check_warnings() at the end of the top-level CMakeLists refuses a target
# that does not call it.
function(tw_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra)
  if(TARNWICK_WERROR)
    target_compile_options(${target} PRIVATE -Werror)
  endif()
endfunction()

function(tw_targets_below folder out)
  get_property(targets DIRECTORY ${folder} PROPERTY BUILDSYSTEM_TARGETS)
  get_property(subfolders DIRECTORY ${folder} PROPERTY SUBDIRECTORIES)
  foreach(subfolder IN LISTS subfolders)
    tw_targets_below(${subfolder} more)
    list(APPEND targets ${more})
  endforeach()
  set(${out} ${targets} PARENT_SCOPE)
endfunction()

function(tw_check_warnings)
  tw_targets_below(${PROJECT_SOURCE_DIR} targets)
  foreach(target IN LISTS targets)
    get_target_property(type ${target} TYPE)
    # Qt's generated resource objects are not our code.
    if(NOT type MATCHES "EXECUTABLE|LIBRARY" OR type STREQUAL "INTERFACE_LIBRARY" OR target MATCHES "_resources_[0-9]+$")
      continue()
    endif()
    get_target_property(options ${target} COMPILE_OPTIONS)
    if(NOT "-Wall" IN_LIST options)
      message(FATAL_ERROR "${target} compiles without warnings: call tw_warnings(${target})")
    endif()
  endforeach()
endfunction()

# tw_module(<target> <folder> [RECURSE] DEPS <targets...> [PRIVATE_DEPS <targets...>])
# Builds every .cpp of <folder> into one static library. DEPS lists exactly what
# the module may use; every name there must be a target defined before it.
# PRIVATE_DEPS are used by the module's own sources only: a module that uses it
# is linked with them but does not see their headers.
# RECURSE takes the sources of its subfolders too (the state's stores live in
# one subfolder each but form one module).
function(tw_module target folder)
  cmake_parse_arguments(ARG "RECURSE" "" "DEPS;PRIVATE_DEPS" ${ARGN})
  if(ARG_RECURSE)
    set(glob GLOB_RECURSE)
  else()
    set(glob GLOB)
  endif()
  file(${glob} sources CONFIGURE_DEPENDS
    ${CMAKE_CURRENT_SOURCE_DIR}/${folder}/*.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/${folder}/*.h)
  if(NOT IS_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR}/${folder})
    message(FATAL_ERROR "tw_module(${target}): no folder ${folder}")
  endif()
  # A dependency must already be defined: a misspelt or not-yet-built module
  # would otherwise be dropped silently and hide a wrong arrow.
  set(deps)
  foreach(dep IN LISTS ARG_DEPS)
    if(NOT TARGET ${dep})
      message(FATAL_ERROR "tw_module(${target}): unknown dependency ${dep}")
    endif()
    list(APPEND deps ${dep})
  endforeach()
  foreach(dep IN LISTS ARG_PRIVATE_DEPS)
    if(NOT TARGET ${dep})
      message(FATAL_ERROR "tw_module(${target}): unknown dependency ${dep}")
    endif()
  endforeach()
  list(FILTER sources INCLUDE REGEX "\\.cpp$|\\.h$")
  set(cpp ${sources})
  list(FILTER cpp INCLUDE REGEX "\\.cpp$")
  if(cpp)
    add_library(${target} STATIC ${sources})
    target_include_directories(${target} PUBLIC ${CMAKE_CURRENT_SOURCE_DIR})
    target_link_libraries(${target} PUBLIC ${deps})
    if(ARG_PRIVATE_DEPS)
      target_link_libraries(${target} PRIVATE ${ARG_PRIVATE_DEPS})
    endif()
    tw_warnings(${target})
  else()
    add_library(${target} INTERFACE)
    target_include_directories(${target} INTERFACE ${CMAKE_CURRENT_SOURCE_DIR})
    target_link_libraries(${target} INTERFACE ${deps})
  endif()
endfunction()

# tw_test_suite(<name> <folder> DEPS <targets...>): one GoogleTest binary per
# test folder; every TEST becomes its own CTest test so ctest -j runs them apart.
function(tw_test_suite name folder)
  cmake_parse_arguments(ARG "WIDGETS" "" "DEPS" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/${folder}/*.cpp)
  if(NOT sources)
    return()
  endif()
  add_executable(${name} ${sources} ${CMAKE_CURRENT_SOURCE_DIR}/main/TestMain.cpp)
  target_link_libraries(${name} PRIVATE tw_testsupport ${ARG_DEPS} Qt6::Test GTest::gtest GTest::gmock)
  # Every test file prints Qt's text types as text in a failed comparison.
  target_compile_options(${name} PRIVATE "SHELL:-include ${PROJECT_SOURCE_DIR}/tests/support/QtPrinters.h")
  if(ARG_WIDGETS)
    target_compile_definitions(${name} PRIVATE TW_TEST_WIDGETS)
    target_link_libraries(${name} PRIVATE Qt6::Widgets)
    # A disk question on the window's thread fails its test naming the calls
    # that asked it: the program's own functions are named in its backtraces.
    set_target_properties(${name} PROPERTIES ENABLE_EXPORTS ON)
  endif()
  tw_warnings(${name})
  set(labels)
  if(ARG_WIDGETS)
    set(labels LABELS gui)
  endif()
  gtest_discover_tests(${name}
    DISCOVERY_MODE PRE_TEST
    DISCOVERY_TIMEOUT 60
    PROPERTIES ENVIRONMENT "QT_QPA_PLATFORM=offscreen;TARNWICK_SOURCE_DIR=${PROJECT_SOURCE_DIR};TARNWICK_WORKER_SCRIPT=${PROJECT_BINARY_DIR}/worker/mail_worker.py"
               TIMEOUT 300 ${labels})
endfunction()
