#pragma once
// The program's command table: every command name the page may call, how it runs,
// how its arguments decode and which body answers it. A command whose subsystem is
// not part of this build still decodes its arguments (bad ones get the usual
// rejection) and then answers {"error": "<capability> is not available in this
// build", "ok": false}, or, for a raw-bytes command, fails with that text.
#include <functional>
#include <memory>
#include <string_view>
#include <vector>

#include "commands/dispatch.hpp"
#include "engine/engine.hpp"
#include "platform/shell.hpp"

namespace tamrix::commands {

// Where the commands take the engine from: the engine cell in the program, an engine
// of their own in tests. Null means that start-up has not published one yet.
using EngineSource = std::function<std::shared_ptr<engine::Engine>()>;

// The refusal of a call that comes before start-up has published the engine.
inline constexpr std::string_view not_started_text = "Tamrix is still starting";

// The 35 commands. `shell` must outlive the dispatcher that holds them.
std::vector<Command> program_commands(platform::Shell& shell, EngineSource engine = engine::published_engine);

// Every command name with how it runs, in the order of the table.
struct CommandName {
  std::string_view name;
  Runs runs;
};
const std::vector<CommandName>& command_names();

}  // namespace tamrix::commands
