#pragma once
// The stems tests run the library's tasks on threads of their own, as the program does: a
// runner of plain threads is set before the first test.
#include <atomic>
#include <cstddef>

namespace tamrix::stems::test {

// The tasks the test runner has been given so far.
std::atomic<std::size_t>& runner_tasks();

}  // namespace tamrix::stems::test
