#include "startup/startup.hpp"

#include <thread>

#include "analysis_job/analysis_job.hpp"
#include "commands/bodies.hpp"
#include "engine/startup.hpp"
#include "link/link.hpp"
#include "link/link_socket.hpp"
#include "platform/run_flags.hpp"
#include "resnet/resolume_commands.hpp"
#include "resnet/watcher.hpp"

namespace tamrix::startup {

namespace {

// Seams of the modules this build does not have yet. Each is the one place where its
// module's start or stop will be called; until then it does nothing.
void open_midi_output(engine::Engine&) {}
void start_stems_worker(const std::shared_ptr<engine::Engine>&) {}
void start_side_queue(const std::shared_ptr<engine::Engine>&) {}
void start_firing_thread(const std::shared_ptr<engine::Engine>&) {}
void start_ui_event_pump(const std::shared_ptr<engine::Engine>&) {}
void close_midi_output() {}

}  // namespace

engine::OnceCell<engine::AppHandle>& app_handle_slot() {
  static engine::OnceCell<engine::AppHandle> slot;
  return slot;
}

std::shared_ptr<engine::Engine> run_setup(std::shared_ptr<platform::Shell> shell) {
  std::shared_ptr<engine::Engine> engine = engine::startup_engine();
  engine->app.set(shell);
  engine::publish_engine(engine);
  open_midi_output(*engine);

  // Workers before the stored songs, so the jobs that registering them queues find
  // their consumer.
  analysis_job::start_analysis_thread(engine, shell);
  start_stems_worker(engine);
  link::start_link(engine, link::hello_text(commands::app_version));
  start_side_queue(engine);
  start_firing_thread(engine);
  resnet::start_resolume_watcher(engine);
  start_ui_event_pump(engine);
  app_handle_slot().set(shell);

  engine::register_stored_songs(*engine);
  resnet::start_shortcut_warmup();
  shell->emit("ready", true);
  return engine;
}

bool wait_for_fire_ack(std::chrono::milliseconds limit) {
  if (platform::fire_exit_ack.load(std::memory_order_acquire)) return true;
  if (!platform::firing_loop_running.load(std::memory_order_acquire)) return false;
  const auto start = std::chrono::steady_clock::now();
  while (std::chrono::steady_clock::now() - start < limit) {
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    if (platform::fire_exit_ack.load(std::memory_order_acquire)) return true;
  }
  return false;
}

void run_shutdown() {
  platform::stems_cancel.store(true, std::memory_order_release);
  platform::exit_request.store(true, std::memory_order_release);
  (void)wait_for_fire_ack();
  // Lets the releases just handed on leave before the goodbye.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  (void)link::send_bye();
  close_midi_output();
}

}  // namespace tamrix::startup
