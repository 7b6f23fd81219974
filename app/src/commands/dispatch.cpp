#include "commands/dispatch.hpp"

#include <memory>

namespace tamrix::commands {

namespace {

platform::Reply run_guarded(const Command& command, const platform::Payload& payload) {
  try {
    Args args(command.name, payload);
    return command.handler(args);
  } catch (const std::exception& e) {
    return platform::Reply::failure("command " + command.name + " failed: " + e.what());
  } catch (...) {
    return platform::Reply::failure("command " + command.name + " failed");
  }
}

void deliver(const platform::Responder& respond, platform::Reply reply) {
  if (!respond) return;
  try {
    respond(std::move(reply));
  } catch (...) {
    // The page is gone or the channel failed: the reply is lost, nothing else.
  }
}

}  // namespace

std::string not_found_text(std::string_view name) {
  std::string out = "Command ";
  out += name;
  out += " not found";
  return out;
}

Dispatcher::Dispatcher(std::vector<Command> commands, std::size_t task_threads) : pool_(task_threads) {
  for (auto& c : commands) {
    std::string key = c.name;
    commands_.insert_or_assign(std::move(key), std::move(c));
  }
}

Dispatcher::~Dispatcher() { join(); }

bool Dispatcher::has(std::string_view name) const { return commands_.contains(std::string(name)); }

bool Dispatcher::invoke(std::string_view name, platform::Payload payload, platform::Responder respond) {
  auto it = commands_.find(std::string(name));
  if (it == commands_.end()) return false;
  const Command& command = it->second;
  if (command.runs == Runs::main) {
    deliver(respond, run_guarded(command, payload));
    return true;
  }
  // The task owns the call: payload and responder move into it.
  auto call = std::make_shared<std::pair<platform::Payload, platform::Responder>>(std::move(payload),
                                                                                  std::move(respond));
  {
    std::lock_guard lock(post_lock_);
    if (!closed_.load()) {
      pool_.post([&command, call] { deliver(call->second, run_guarded(command, call->first)); });
      return true;
    }
  }
  deliver(call->second,
          platform::Reply::failure("command " + command.name + " refused: Tamrix is shutting down"));
  return true;
}

void Dispatcher::dispatch(std::string_view name, platform::Payload payload, platform::Responder respond) {
  if (!invoke(name, std::move(payload), respond))
    deliver(respond, platform::Reply::failure(not_found_text(name)));
}

void Dispatcher::join() {
  {
    std::lock_guard lock(post_lock_);
    closed_.store(true);
  }
  pool_.join();
}

}  // namespace tamrix::commands
