#include "startup/startup.hpp"

#include "analysis_job/analysis_job.hpp"
#include "commands/bodies.hpp"
#include "engine/snapshot.hpp"
#include "engine/startup.hpp"
#include "link/link.hpp"
#include "link/link_socket.hpp"
#include "resnet/resolume_commands.hpp"
#include "resnet/watcher.hpp"

namespace tamrix::startup {

std::shared_ptr<engine::Engine> run_setup(std::shared_ptr<platform::Shell> shell) {
  std::shared_ptr<engine::Engine> engine = engine::startup_engine();
  engine->app.set(shell);
  engine::publish_engine(engine);

  // Workers first, so the jobs that registering the stored songs queues find their consumer.
  analysis_job::start_analysis_thread(engine, shell);
  link::start_link(engine, link::hello_text(commands::app_version));
  resnet::start_resolume_watcher(engine);
  engine::start_ui_pump(engine);

  engine::register_stored_songs(*engine);
  resnet::start_shortcut_warmup();
  shell->emit("ready", true);
  return engine;
}

void run_shutdown() { (void)link::send_bye(); }

}  // namespace tamrix::startup
