#pragma once
// The program's start-up and shutdown sequences: the one place that puts their steps in
// order, shared by the program and the command test driver.
#include <chrono>
#include <memory>

#include "engine/engine.hpp"
#include "fire/fire_loop.hpp"
#include "engine/locked.hpp"
#include "live/program.hpp"
#include "platform/shell.hpp"

namespace tamrix::startup {

// The application handle the single-instance listener uses to bring the window forward;
// filled once by run_setup.
engine::OnceCell<engine::AppHandle>& app_handle_slot();

// Runs once the shell is ready, on its main thread: data directory, settings, the engine
// (published in the engine cell), the MIDI output, the worker threads in their order
// ("tmx-analysis", "tamrix-stems", the link socket and "tmx-link", "tmx-fire-side",
// "tmx-fire", "tmx-resolume", "tmx-ui"), the application handle, the stored songs, the
// shortcut warm-up, then the event "ready". Steps whose module this build lacks are
// one-line seams. Returns the live program (its learn part configured by `learn`), which the
// commands are given.
std::shared_ptr<live::Program> run_setup(std::shared_ptr<platform::Shell> shell,
                                         midi::MidiLearn::Config learn = {});

// Waits (bounded) for the firing loop's acknowledgement of the exit request.
using fire::wait_for_fire_ack;

// The orderly end of the run: stems cancelled, exit requested, the firing loop's
// acknowledgement awaited (bounded), a 20 ms pause, the goodbye to the recorder through
// the link socket (when there is one), the program's MIDI output closed (null: start-up never
// built the program). Threads are not joined. The waits are on `clock`.
void run_shutdown(live::Program* program, platform::Clock& clock = platform::steady_clock());

}  // namespace tamrix::startup
