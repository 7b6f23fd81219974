# Test programs: their own code is compiled lightly (-O1, line tables only), since what
# they exercise is the modules' code, built at the project's optimisation. The heavy
# headers every test includes are precompiled once and shared by all test programs.

# g++ 12 reports false out-of-bounds and overflowing copies inside std::string when inlining at -O1.
# In a batch of test files (below) every file but the batch's own counts as an included header, and
# g++ then warns about test classes derived from a fixture in an anonymous namespace: no fault there.
set(TAMRIX_TEST_COMPILE_OPTIONS -g1 $<$<CONFIG:RelWithDebInfo,Release>:-O1> -Wno-array-bounds -Wno-stringop-overflow
    -Wno-subobject-linkage)

# Off builds every test file on its own, which shows a file that leans on its neighbours.
option(TAMRIX_UNITY_TESTS "Compile test files in batches" ON)

if(TAMRIX_TESTS)
  add_library(tamrix-test-pch STATIC ${PROJECT_SOURCE_DIR}/cmake/test_pch.cpp)
  target_link_libraries(tamrix-test-pch PRIVATE nlohmann_json::nlohmann_json GTest::gtest GTest::gmock Threads::Threads)
  target_compile_options(tamrix-test-pch PRIVATE ${TAMRIX_TEST_COMPILE_OPTIONS})
  target_precompile_headers(tamrix-test-pch PRIVATE
    <algorithm> <chrono> <cmath> <cstdint> <filesystem> <functional> <map> <memory> <optional>
    <string> <string_view> <thread> <vector>
    <gtest/gtest.h> <gmock/gmock.h> <nlohmann/json.hpp>)
endif()

# Gives a test program the light options and the shared precompiled headers.
function(tamrix_test_program target)
  target_compile_options(${target} PRIVATE ${TAMRIX_TEST_COMPILE_OPTIONS})
  target_precompile_headers(${target} REUSE_FROM tamrix-test-pch)
  # Eight test files are compiled as one: most of a test file's compile time goes to the templates
  # of the test and JSON libraries, which each compiled unit instantiates and generates again.
  if(TAMRIX_UNITY_TESTS)
    set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE 8)
  endif()
  target_link_libraries(${target} PRIVATE tamrix-test-support)
endfunction()
