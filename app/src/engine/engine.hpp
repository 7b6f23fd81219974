#pragma once
// The engine state: one shared record of independently locked parts through which
// every command and thread sees the live program's documents, clock, plan and OSC output.
// Built once at start-up as part of the live program (live/program.hpp), published in the
// engine cell and never replaced.
//
// Lock order where locks are held together: the rebuild lock, songs, settings,
// composition, midi_status. Every other part is held alone.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>

#include <nlohmann/json.hpp>

#include "documents/settings.hpp"
#include "engine/channel.hpp"
#include "engine/locked.hpp"
#include "engine/peer_records.hpp"
#include "engine/records.hpp"
#include "osc/osc.hpp"
#include "records/song_hash.hpp"
#include "resfiles/res_dest.hpp"

namespace tamrix::platform {
class Shell;
class Clock;
Clock& steady_clock();
}  // namespace tamrix::platform

namespace tamrix::resolume {
// The open Resolume composition with its parameter index; defined by the Resolume module.
struct Composition;
}  // namespace tamrix::resolume

namespace tamrix::engine {

// The loaded songs by their checked hash; searched by any text (one that is not a hash finds
// nothing).
using SongTable = std::unordered_map<SongHash, SongEntry, SongHashKey, std::equal_to<>>;
using AppHandle = std::shared_ptr<platform::Shell>;

// Where Resolume's OSC messages go for these settings and the recorder's outputs. The default
// reads the settings' connection, the recorder's outputs and, for a local Resolume, its
// preference files.
using DestinationReader = std::function<resfiles::OscDest(const Settings& settings, const TcState& tc)>;

struct Engine {
  // `resolver`: how the OSC output looks host names up (the system's resolver by default);
  // `destinations`: how Resolume's destination is read (an empty one stands for the default).
  Engine(std::filesystem::path data_dir, Settings settings, platform::Clock& clock = platform::steady_clock(),
         osc::ResolverHooks resolver = {}, DestinationReader destinations = {});
  Engine(const Engine&) = delete;
  Engine& operator=(const Engine&) = delete;

  const std::filesystem::path data_dir;
  // The time source of `now` and of the loops that pace themselves by the engine.
  platform::Clock& clock;
  const std::chrono::steady_clock::time_point epoch;
  OnceCell<AppHandle> app;
  Locked<Settings> settings;
  Locked<SongTable> songs;
  Locked<std::unordered_map<std::string, std::string>> tc_audio_hashes;  // recorder audio id -> song hash
  Locked<TcState> tc_state;
  Locked<LinkState> link_state;
  Locked<ShowClock> show_clock;
  Locked<std::shared_ptr<const Plan>> plan;
  std::atomic<std::uint64_t> plan_gen{0};
  Locked<std::shared_ptr<const resolume::Composition>> composition;  // null: none
  Locked<nlohmann::json> resolume_status;
  Locked<PressLog> press_log;
  Locked<PreviewState> preview_state;
  Locked<std::optional<Sender<AnalysisJob>>> job_sender;
  Locked<nlohmann::json> midi_status;
  std::atomic<std::uint64_t> fired_count{0};
  std::atomic<bool> watch_resolume{false};
  std::atomic<bool> state_dirty{true};
  // The OSC sender socket, its send watch and the host cache.
  osc::Output osc;
  const DestinationReader read_destination;

  // Seconds since `epoch` on the monotonic clock.
  double now() const;
  void mark_dirty() { state_dirty.store(true, std::memory_order_relaxed); }
};

std::shared_ptr<Engine> make_engine(std::filesystem::path data_dir, Settings settings,
                                    platform::Clock& clock = platform::steady_clock(),
                                    osc::ResolverHooks resolver = {}, DestinationReader destinations = {});

// The engine cell. Filling it a second time is ignored (false).
bool publish_engine(std::shared_ptr<Engine> engine);
// The published engine, or null before start-up has published one.
std::shared_ptr<Engine> published_engine();

// Makes the analysis job channel, stores its sender in `job_sender` (dropping any
// earlier one) and gives the receiving end to the worker that will read it.
Receiver<AnalysisJob> open_job_channel(Engine& engine);

// Sends the job to the analysis worker; dropped silently when no channel exists
// or its receiver is gone.
void submit_job(Engine& engine, AnalysisJob job);

}  // namespace tamrix::engine
