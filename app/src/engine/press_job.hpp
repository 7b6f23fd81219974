#pragma once
// What pressing a target sends: its down and up OSC messages, what releases it, and the
// press job the firing loop runs for one pad target (MIDI key, messages, label, hold, ramp).
#include <cstdint>
#include <optional>
#include <string>
#include <functional>
#include <string_view>

#include "documents/settings.hpp"
#include "documents/song_doc.hpp"
#include "engine/engine.hpp"
#include "engine/records.hpp"
#include "pressplan/pressplan.hpp"
#include "resfiles/res_dest.hpp"
#include "resparam/param.hpp"

namespace tamrix::engine {

// Resolume's OSC destination for these settings and the recorder's outputs.
resfiles::OscDest resolume_destination(const Settings& settings, const TcState& tc);

// While one is alive on a thread, resolume_destination on that thread looks the destination
// up once and answers every later call with it. A plan is built from one copy of the settings
// and of the recorder's project, so all of its jobs share one destination; without the memo
// each job would check Resolume's preference files on disk again.
class DestinationMemo {
 public:
  DestinationMemo();
  ~DestinationMemo();
  DestinationMemo(const DestinationMemo&) = delete;
  DestinationMemo& operator=(const DestinationMemo&) = delete;

 private:
  DestinationMemo* outer_;
  friend resfiles::OscDest resolume_destination(const Settings& settings, const TcState& tc);
  std::optional<resfiles::OscDest> dest_;
};

// The down (up false) or up (up true) messages of a target. Takes no lock.
std::vector<OscMessage> target_msgs(const Target& target, const Settings& settings, const TcState& tc,
                                    bool up);

// What releases a pressed target; `composition` may be null.
std::vector<OscMessage> target_release_msgs(const Target& target, const Settings& settings, const TcState& tc,
                                            const resolume::Composition* composition);
// The same with the engine's composition, under its lock.
std::vector<OscMessage> target_release_msgs_locked(Engine& engine, const Target& target,
                                                   const Settings& settings, const TcState& tc);

resparam::PType param_kind_of(const Target& target, const resolume::Composition* composition);
// Whether the target's message to `address` takes a float.
bool target_is_float(const Target& target, const resolume::Composition* composition,
                     std::string_view address);
// Whether a release without release arguments sends int 0: a learned parameter type decides
// when there is one, else the address.
bool is_clip_target(const OpenKind<TargetParamKind>& ptype, std::string_view address);

// "{pad} → {target}", or the pad's name alone for an unnamed target.
std::string press_label(const Pad& pad, const Target& target);

// The job of one pad target. `hold_ms` is used by flash and float pads (held to 20..60000 ms);
// trigger pads always hold 60 ms.
PressJob build_press_job(Engine& engine, const Pad& pad, const Target& target, const Settings& settings,
                         const TcState& tc, std::uint32_t hold_ms);
// The same with Resolume's destination read beforehand (resolume_destination of these settings
// and outputs), so that building the job reads no file.
PressJob build_press_job(Engine& engine, const Pad& pad, const Target& target, const Settings& settings,
                         const TcState& tc, std::uint32_t hold_ms, const resfiles::OscDest& dest);

using pressplan::max_hold_ms;
using pressplan::min_hold_ms;
using pressplan::trigger_hold_ms;

// ---- Seam for tests. ----
// What resolume_destination reads when no memo answers: by default the settings' connection,
// the recorder's outputs and, for a local Resolume, its preference files.
using DestinationReader = std::function<resfiles::OscDest(const Settings& settings, const TcState& tc)>;
// Replaces the reader; an empty one stands for the default. Returns the reader before.
DestinationReader set_destination_reader(DestinationReader reader);

}  // namespace tamrix::engine
