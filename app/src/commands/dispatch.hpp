#pragma once
// The command layer: a page call (command name, payload, responder) is matched to
// its command by exact name, and the command runs either at once on the calling
// thread (the shell's main thread) or as a task of the worker pool. Every call that
// is accepted gets exactly one reply.
#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "commands/args.hpp"
#include "commands/task_pool.hpp"
#include "platform/shell.hpp"

namespace tamrix::commands {

enum class Runs {
  main,  // synchronous, on the calling thread
  task,  // asynchronous, on a worker of the pool
};

// Decodes its arguments from `Args` (a failed decoding is its failure reply) and
// gives the reply. An exception that escapes becomes a failure reply.
using Handler = std::function<platform::Reply(const Args&)>;

struct Command {
  std::string name;
  Runs runs = Runs::main;
  Handler handler;
};

// "Command {} not found".
std::string not_found_text(std::string_view name);

class Dispatcher {
 public:
  explicit Dispatcher(std::vector<Command> commands, std::size_t task_threads = default_task_threads());
  ~Dispatcher();  // waits for the running tasks
  Dispatcher(const Dispatcher&) = delete;
  Dispatcher& operator=(const Dispatcher&) = delete;

  // The call handler. False when `name` is not a command (byte for byte); nothing
  // is replied then. True otherwise: the reply has been given (synchronous) or will
  // be given by the task.
  bool invoke(std::string_view name, platform::Payload payload, platform::Responder respond);

  // `invoke`, rejecting an unknown name with "Command {} not found".
  void dispatch(std::string_view name, platform::Payload payload, platform::Responder respond);

  // Waits for every task already posted. Later asynchronous calls are refused.
  void join();

  bool has(std::string_view name) const;

 private:
  std::unordered_map<std::string, Command> commands_;
  TaskPool pool_;
  // Held across the shutdown check and the post, so no call is accepted once joining began.
  std::mutex post_lock_;
  std::atomic<bool> closed_{false};
};

}  // namespace tamrix::commands
