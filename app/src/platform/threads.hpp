#pragma once
// Names and scheduling classes of the program's own threads, as each system spells them.
#include <cstddef>
#include <functional>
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
  inherited,         // keeps the class of the thread that starts it
  utility,           // background work (analysis): yields to the window and to every other
                     // program's normal work
  user_interactive,  // work the user waits on: the normal priority
  timing,            // the one thread that keeps time closely (the firing loop): interactive,
                     // plus a real-time policy and a small timer slack when allowed
  bulk,              // long computations (stem separation): runs on processor time nothing else wants
};

// The processors this process may run on (its CPU affinity), else the system's count; at
// least 1.
unsigned available_cores();

// Puts the calling thread into a scheduling class, for this thread alone (threads it starts
// inherit it). On Linux the utility class is the lowest normal priority (nice 19) with the batch
// policy, so that a window thread sharing a processor with it gets nearly all of it and is never
// kept waiting by it; the bulk class is the idle policy (nice 19 with the batch policy where the
// idle policy is refused). The interactive class keeps the normal priority, as raising it needs
// privileges. Best effort: a refusal is ignored.
void set_this_thread_class(ThreadClass cls);

using ThreadBody = std::move_only_function<void()>;

// Starts `body` on a detached thread that first names itself `name` (see name_this_thread)
// and puts itself into `cls`. False when the system gives no thread; `body` is then
// destroyed without having run, and `why` (when given) receives the system's text. An
// exception escaping `body` ends the program, as it does for any thread.
bool start_thread(std::string_view name, ThreadClass cls, ThreadBody body, std::string* why = nullptr);

// Starts a thread as start_thread does. Code that must cope with a refused start takes one of
// these, so a test can hand it a starter that refuses.
using ThreadStarter =
    std::function<bool(std::string_view name, ThreadClass cls, ThreadBody body, std::string* why)>;
// The system's own: start_thread.
ThreadStarter system_thread_starter();

// The line that says a thread could not be started: "cannot start the thread <name> (<why>)",
// with "<consequence>" after a colon when given.
std::string thread_refused_text(std::string_view name, std::string_view why,
                                std::string_view consequence = {});

// Runs task(0) … task(count - 1) at once, each on a thread of its own named `name` in class
// `cls`, and returns when every one has returned. A task whose thread cannot be started runs
// on the calling thread before the next is started. `task` must not throw.
void run_on_threads(std::string_view name, ThreadClass cls, std::size_t count,
                    const std::function<void(std::size_t index)>& task);

// Runs `body` on a new thread with a stack of `stack_bytes` and waits for it to end; false
// (and `body` not run) when no such thread could be made.
bool run_with_stack(std::size_t stack_bytes, ThreadBody body);

}  // namespace tamrix::platform
