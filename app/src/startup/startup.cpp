/*
 * Builds the live program around one shared engine, starts the threads that work on it, and later
 * winds the run down through process-wide flags. run_setup goes from the engine to the MIDI
 * output, the workers and then the stored songs. The helpers that start a thread print a line when
 * it does not start, and start-up goes on without it. run_shutdown sets its flags first, because
 * its later steps depend on other threads having seen them.
 */
#include "startup/startup.hpp"

#include <cstdio>
#include <thread>

#include "analysis_job/analysis_job.hpp"
#include "version/version.hpp"
#include "engine/snapshot.hpp"
#include "engine/startup.hpp"
#include "fire/fire_loop.hpp"
#include "fire/outputs.hpp"
#include "fire/side_queue.hpp"
#include "link/link.hpp"
#include "link/link_socket.hpp"
#include "midi/midi_out.hpp"
#include "osc/osc.hpp"
#include "platform/run_flags.hpp"
#include "rescheck/process.hpp"
#include "resnet/resolume_commands.hpp"
#include "resnet/watcher.hpp"
#include "stemjob/job.hpp"
#include "startup/ui_pump.hpp"

namespace tamrix::startup {

namespace {

// One place per module whose thread or output start-up opens and shutdown closes.
void start_stems_worker(const live::Program& program) {
  if (!stemjob::start_stems_thread(program.stems, program.engine))
    std::fprintf(stderr, "[Tamrix] the thread tamrix-stems could not start\n");
}

void open_midi_output(const live::Program& program) {
  midi::open_midi_out(*program.midi_out, *program.engine, program.engine->settings.copy());
}

void start_side_queue(const std::shared_ptr<engine::Engine>& engine) {
  if (!fire::start_fire_side(engine))
    std::fprintf(stderr, "[Tamrix] the thread tmx-fire-side could not start\n");
}

void start_firing_thread(const live::Program& program) {
  const std::shared_ptr<engine::Engine>& engine = program.engine;
  // The OSC function holds its own reference to the engine, so the sender it calls lives as long
  // as the output that uses it.
  if (!fire::start_firing(
          engine, fire::program_outputs([engine](const engine::OscMessage& m) { return engine->osc.send(m); },
                                        program.midi_out)))
    std::fprintf(stderr, "[Tamrix] the thread tmx-fire could not start\n");
}

void start_ui_event_pump(const std::shared_ptr<engine::Engine>& engine) {
  if (!start_ui_pump(engine, platform::exit_request))
    std::fprintf(stderr,
                 "[Tamrix] the thread tmx-ui could not start: the window gets no state or press events\n");
}

void close_midi_output(live::Program* program) {
  if (program) program->midi_out->close();
}

}  // namespace

// A function-local static is made on the first call, even when threads race to it, so callers need
// not care about static initialisation order.
engine::OnceCell<engine::AppHandle>& app_handle_slot() {
  static engine::OnceCell<engine::AppHandle> slot;
  return slot;
}

std::shared_ptr<live::Program> run_setup(std::shared_ptr<platform::Shell> shell,
                                         midi::MidiLearn::Config learn) {
  const std::shared_ptr<live::Program> program =
      live::make_program(engine::startup_engine(), std::move(learn));
  const std::shared_ptr<engine::Engine>& engine = program->engine;
  // The handle goes in before the engine is published, so code that picks the engine up from there
  // finds it set.
  engine->app.set(shell);
  engine::publish_engine(engine);
  rescheck::allow_check_children();
  open_midi_output(*program);

  // Workers before the stored songs, so the jobs that registering them queues find
  // their consumer.
  analysis_job::start_analysis_thread(engine, shell);
  start_stems_worker(*program);
  link::start_link(engine, link::hello_text(app_version));
  start_side_queue(engine);
  start_firing_thread(*program);
  resnet::start_resolume_watcher(engine);
  start_ui_event_pump(engine);
  app_handle_slot().set(shell);

  engine::register_stored_songs(*engine);
  resnet::start_shortcut_warmup();
  shell->emit("ready", true);
  return program;
}

void run_shutdown(live::Program* program, platform::Clock& clock) {
  platform::stems_cancel.store(true, std::memory_order_release);
  // Set before the wait for the acknowledgement, which answers this request; the UI pump watches
  // the same flag and ends on it too.
  platform::exit_request.store(true, std::memory_order_release);
  (void)wait_for_fire_ack(fire::fire_ack_limit, clock);
  // Lets the releases just handed on leave before the goodbye.
  clock.wait_for(std::chrono::milliseconds(20), nullptr);
  (void)link::send_bye();
  // Closed after the wait and the pause, so releases the firing loop has just handed on still find
  // the output open.
  close_midi_output(program);
}

}  // namespace tamrix::startup
