# Each module is one folder: core/src/<name> or app/src/<name>, with a small
# CMakeLists.txt that calls tamrix_core_module() or tamrix_app_module().
# A module becomes its own static library, so a module can be built and tested
# on its own; its tests are every *.cpp in core/tests/<name> or app/tests/<name>,
# linked into one test program per module.
#
# A module may sit inside another module's folder: its name is then its path
# below src/ ("analysis/rhythm"), its target joins the parts with dashes
# (tamrix-core-analysis-rhythm), and the enclosing folder's CMakeLists.txt adds
# it with tamrix_add_module_dirs(${CMAKE_CURRENT_SOURCE_DIR}).
#
#   tamrix_core_module(<name> [DEPS <modules>...] [PRIVATE_DEPS <modules or libraries>...]
#                             [TEST_DEPS <libraries>...] [SERIAL_TESTS] [TEST_LOCK <name>]
#                             [ALONE_TESTS <files>...])
#   tamrix_app_module(<name>  [DEPS ...] [PRIVATE_DEPS ...] [TEST_DEPS ...] [SERIAL_TESTS]
#                             [TEST_LOCK <name>] [ALONE_TESTS <files>...])
#
# SERIAL_TESTS: the module's tests keep every core busy (a stems split runs one worker per
# core), so ctest runs each of them alone; the timing tests of other modules never share the
# machine with them. TEST_LOCK: no two tests holding the same lock run at once (the MIDI tests
# each start a JACK server, and JACK servers starting and stopping side by side share one
# registry and fail each other's clients). ALONE_TESTS: test files (names in the tests folder)
# that measure the real clock to a few milliseconds; they go into a second program
# (<target>-alone-tests) whose tests ctest runs alone, since on a two-core machine running
# eight tests and the window tests beside them a thread's wake-up can come tens of ms late.
#
# DEPS are the modules whose headers this module's headers include: they reach every user
# of the module. PRIVATE_DEPS are needed by its sources alone; third-party libraries named
# under DEPS are linked privately too, since no module header includes one.

set_property(GLOBAL PROPERTY TAMRIX_CORE_MODULES "")
set_property(GLOBAL PROPERTY TAMRIX_APP_MODULES "")

# One test program of a module, its tests discovered when ctest runs them, with <props>
# (RUN_SERIAL, RESOURCE_LOCK) on each.
function(_tamrix_test_program kind target program files props deps)
  add_executable(${program} ${files})
  target_link_libraries(${program} PRIVATE ${target} ${deps} GTest::gtest GTest::gmock GTest::gtest_main)
  target_include_directories(${program} PRIVATE ${PROJECT_SOURCE_DIR}/${kind}/tests)
  tamrix_test_program(${program})
  set_property(GLOBAL APPEND PROPERTY TAMRIX_TEST_PROGRAMS ${program})
  # The discovery writes each list item as a value of its own, so a two-item ENVIRONMENT would
  # lose its second setting: each folder is set by a property of its own.
  gtest_discover_tests(${program} DISCOVERY_MODE PRE_TEST
    PROPERTIES ${props}
    ENVIRONMENT "TAMRIX_SOURCE_DIR=${PROJECT_SOURCE_DIR}"
    ENVIRONMENT_MODIFICATION "TAMRIX_BUILD_DIR=set:${PROJECT_BINARY_DIR}")
endfunction()

function(_tamrix_module kind name)
  cmake_parse_arguments(M "SERIAL_TESTS" "TEST_LOCK" "DEPS;PRIVATE_DEPS;TEST_DEPS;ALONE_TESTS" ${ARGN})
  string(REPLACE "/" "-" target_name ${name})
  set(target tamrix-${kind}-${target_name})
  if(NOT CMAKE_CURRENT_SOURCE_DIR STREQUAL "${PROJECT_SOURCE_DIR}/${kind}/src/${name}")
    message(FATAL_ERROR "module ${name} must be declared in ${kind}/src/${name}")
  endif()
  set(public_deps "")
  set(private_deps ${M_PRIVATE_DEPS})
  foreach(dep ${M_DEPS})
    if(dep MATCHES "^tamrix-")
      list(APPEND public_deps ${dep})
    else()
      list(APPEND private_deps ${dep})
    endif()
  endforeach()
  file(GLOB srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  if(srcs)
    add_library(${target} STATIC ${srcs})
    target_include_directories(${target} PUBLIC ${PROJECT_SOURCE_DIR}/${kind}/src)
    # The JSON library reaches a module's users only through the json module, whose headers
    # expose it: a module whose headers name it lists tamrix-core-json under DEPS.
    if(target STREQUAL "tamrix-core-json")
      target_link_libraries(${target} PUBLIC nlohmann_json::nlohmann_json)
    else()
      target_link_libraries(${target} PRIVATE nlohmann_json::nlohmann_json)
    endif()
    target_link_libraries(${target} PUBLIC Threads::Threads ${public_deps})
    target_link_libraries(${target} PRIVATE ${private_deps})
  else()
    add_library(${target} INTERFACE)
    target_include_directories(${target} INTERFACE ${PROJECT_SOURCE_DIR}/${kind}/src)
    target_link_libraries(${target} INTERFACE nlohmann_json::nlohmann_json Threads::Threads ${public_deps}
                          ${private_deps})
  endif()
  string(TOUPPER ${kind} KIND)
  set_property(GLOBAL APPEND PROPERTY TAMRIX_${KIND}_MODULES ${target})

  if(TAMRIX_TESTS AND (kind STREQUAL "core" OR TAMRIX_APP_TESTS))
    file(GLOB tests CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/${kind}/tests/${name}/*.cpp)
    set(alone "")
    foreach(file ${M_ALONE_TESTS})
      set(path ${PROJECT_SOURCE_DIR}/${kind}/tests/${name}/${file})
      if(NOT EXISTS ${path})
        message(FATAL_ERROR "module ${name}: no test file ${file}")
      endif()
      list(REMOVE_ITEM tests ${path})
      list(APPEND alone ${path})
    endforeach()
    set(serial "")
    if(M_SERIAL_TESTS)
      set(serial RUN_SERIAL TRUE)
    endif()
    if(M_TEST_LOCK)
      list(APPEND serial RESOURCE_LOCK ${M_TEST_LOCK})
    endif()
    if(tests)
      _tamrix_test_program(${kind} ${target} ${target}-tests "${tests}" "${serial}" "${M_TEST_DEPS}")
    endif()
    if(alone)
      _tamrix_test_program(${kind} ${target} ${target}-alone-tests "${alone}" "RUN_SERIAL;TRUE" "${M_TEST_DEPS}")
    endif()
  endif()
endfunction()

function(tamrix_core_module name)
  _tamrix_module(core ${name} ${ARGN})
endfunction()

function(tamrix_app_module name)
  _tamrix_module(app ${name} ${ARGN})
endfunction()

# Adds every module folder (one holding a CMakeLists.txt) under <dir>.
function(tamrix_add_module_dirs dir)
  file(GLOB entries LIST_DIRECTORIES true ${dir}/*)
  foreach(entry ${entries})
    if(IS_DIRECTORY ${entry} AND EXISTS ${entry}/CMakeLists.txt)
      add_subdirectory(${entry})
    endif()
  endforeach()
endfunction()
