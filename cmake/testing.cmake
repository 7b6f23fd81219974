# Test programs: their own code is compiled lightly (-O1, line tables only), since what
# they exercise is the modules' code, built at the project's optimisation. The heavy
# headers every test includes are precompiled once and shared by all test programs.

# g++ 12 reports false out-of-bounds and overflowing copies inside std::string when inlining at -O1.
set(TAMRIX_TEST_COMPILE_OPTIONS -g1 $<$<CONFIG:RelWithDebInfo,Release>:-O1> -Wno-array-bounds -Wno-stringop-overflow)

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
  target_link_libraries(${target} PRIVATE tamrix-test-support)
endfunction()
