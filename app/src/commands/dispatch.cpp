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

std::expected<CommandTable, std::string> CommandTable::build(std::vector<Command> commands) {
  std::unordered_map<std::string_view, std::size_t> seen;
  for (std::size_t i = 0; i < commands.size(); ++i) {
    const Command& c = commands[i];
    if (c.name.empty()) return std::unexpected("command table: entry " + std::to_string(i) + " has no name");
    if (!c.handler) return std::unexpected("command table: command " + c.name + " has no handler");
    if (!seen.emplace(c.name, i).second)
      return std::unexpected("command table: command " + c.name + " is listed twice");
  }
  return CommandTable(std::move(commands));
}

CommandTable::CommandTable(std::vector<Command> entries) : entries_(std::move(entries)) {
  for (std::size_t i = 0; i < entries_.size(); ++i) index_.emplace(entries_[i].name, i);
}

const Command* CommandTable::find(std::string_view name) const {
  auto it = index_.find(name);
  return it == index_.end() ? nullptr : &entries_[it->second];
}

Dispatcher::Dispatcher(CommandTable table, std::size_t task_threads)
    : table_(std::move(table)), pool_(task_threads) {}

Dispatcher::~Dispatcher() { join(); }

bool Dispatcher::has(std::string_view name) const { return table_.find(name) != nullptr; }

bool Dispatcher::invoke(std::string_view name, platform::Payload payload, platform::Responder respond) {
  const Command* found = table_.find(name);
  if (found == nullptr) return false;
  const Command& command = *found;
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
