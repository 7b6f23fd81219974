#pragma once
// The program's start-up sequence as far as this build has its parts: the one place that
// puts them in order, shared by the program and the command test driver.
#include <memory>

#include "engine/engine.hpp"
#include "platform/shell.hpp"

namespace tamrix::startup {

// Runs once the shell is ready: data directory, settings, the engine (published in the
// engine cell), the worker threads in their order ("tmx-analysis", the link socket and
// "tmx-link", then "tmx-resolume" and "tmx-ui"),
// the stored songs, the shortcut warm-up, then the event "ready". Returns the engine.
std::shared_ptr<engine::Engine> run_setup(std::shared_ptr<platform::Shell> shell);

// The end of the run as far as this build has it: the goodbye to the recorder through the
// link socket (when there is one).
void run_shutdown();

}  // namespace tamrix::startup
