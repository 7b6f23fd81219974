/*
 * Builds the engine, shares it process-wide through a fill-once cell, and links job submitters to
 * one worker by a channel. The sender sits in the engine behind its lock while the receiver goes
 * to the caller, so jobs submitted before the channel is opened are dropped.
 */
#include "engine/engine.hpp"

#include "platform/clock.hpp"

namespace tamrix::engine {

namespace {
OnceCell<std::shared_ptr<Engine>>& engine_cell() {
  static OnceCell<std::shared_ptr<Engine>> cell;
  return cell;
}
}  // namespace

// `epoch` reads the member `clock`, so `clock` must stay declared before it in the struct.
Engine::Engine(std::filesystem::path dir, Settings initial, platform::Clock& time,
               osc::ResolverHooks resolver, DestinationReader destinations)
    : data_dir(std::move(dir)),
      clock(time),
      epoch(clock.now()),
      settings(std::move(initial)),
      plan(std::make_shared<const Plan>()),
      resolume_status(nlohmann::json{{"ok", nullptr}}),
      midi_status(nlohmann::json::object()),
      osc(std::move(resolver)),
      read_destination(std::move(destinations)) {}

double Engine::now() const { return std::chrono::duration<double>(clock.now() - epoch).count(); }

std::shared_ptr<Engine> make_engine(std::filesystem::path data_dir, Settings settings, platform::Clock& clock,
                                    osc::ResolverHooks resolver, DestinationReader destinations) {
  return std::make_shared<Engine>(std::move(data_dir), std::move(settings), clock, std::move(resolver),
                                  std::move(destinations));
}

bool publish_engine(std::shared_ptr<Engine> engine) { return engine_cell().set(std::move(engine)); }

std::shared_ptr<Engine> published_engine() {
  const auto* engine = engine_cell().get();
  return engine ? *engine : nullptr;
}

Receiver<AnalysisJob> open_job_channel(Engine& engine) {
  auto [sender, receiver] = make_channel<AnalysisJob>();
  // Replacing an earlier sender closes its channel once no copies remain; that receiver can still
  // drain queued jobs.
  engine.job_sender.with([&](std::optional<Sender<AnalysisJob>>& slot) { slot.emplace(std::move(sender)); });
  // A structured binding is not moved implicitly on return, and Receiver cannot be copied.
  return std::move(receiver);
}

void submit_job(Engine& engine, AnalysisJob job) {
  engine.job_sender.with([&](const std::optional<Sender<AnalysisJob>>& sender) {
    if (sender) (void)sender->send(std::move(job));
  });
}

}  // namespace tamrix::engine
