#pragma once
// Names and scheduling classes of the program's own threads, as each system spells them.
#include <cstddef>
#include <string>
#include <string_view>

namespace tamrix::platform {

// The longest thread name Linux keeps (16 bytes with the terminating zero).
inline constexpr std::size_t max_thread_name_bytes = 15;

// Names the calling thread, as debuggers and `top -H` show it. A longer name is cut to
// 15 bytes, and a name with a zero byte ends at it. Best effort: a refusal is ignored.
void name_this_thread(std::string_view name);

// The calling thread's name; empty when it cannot be read.
std::string this_thread_name();

enum class ThreadClass {
  utility,           // background work (analysis, separation): yields to the rest
  user_interactive,  // work the user waits on (the firing loop): the normal priority
};

// The processors this process may run on (its CPU affinity), else the system's count; at
// least 1.
unsigned available_cores();

// Puts the calling thread into a scheduling class. On Linux the utility class is a nice
// value of 5 for this thread alone; the interactive class keeps the normal priority, as
// raising it needs privileges. Best effort: a refusal is ignored.
void set_this_thread_class(ThreadClass cls);

}  // namespace tamrix::platform
