#pragma once
// The command layer: a page call (command name, payload, responder) is matched to
// its command by exact name, and the command runs either at once on the calling
// thread (the shell's main thread) or as a task of the worker pool. Every call that
// is accepted gets exactly one reply.
#include <atomic>
#include <cstddef>
#include <expected>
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

// A command table that has passed its check: every entry has a name and a handler,
// and no two entries share a name. Only `build` makes one, so a dispatcher never
// meets a name it cannot run.
class CommandTable {
 public:
  // The entries in their order, or what is wrong with the first bad entry.
  static std::expected<CommandTable, std::string> build(std::vector<Command> commands);

  // The entry named `name` byte for byte, or null.
  const Command* find(std::string_view name) const;
  const std::vector<Command>& entries() const { return entries_; }

 private:
  explicit CommandTable(std::vector<Command> entries);

  struct NameHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view name) const { return std::hash<std::string_view>{}(name); }
  };
  std::vector<Command> entries_;
  std::unordered_map<std::string, std::size_t, NameHash, std::equal_to<>> index_;
};

class Dispatcher {
 public:
  explicit Dispatcher(CommandTable table, std::size_t task_threads = default_task_threads());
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
  const CommandTable& table() const { return table_; }

 private:
  const CommandTable table_;
  TaskPool pool_;
  // Held across the shutdown check and the post, so no call is accepted once joining began.
  std::mutex post_lock_;
  std::atomic<bool> closed_{false};
};

}  // namespace tamrix::commands
