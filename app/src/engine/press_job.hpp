#pragma once
// What pressing a target sends: its down and up OSC messages, what releases it, and the
// press job the firing loop runs for one pad target (MIDI key, messages, label, hold, ramp).
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "documents/settings.hpp"
#include "documents/song_doc.hpp"
#include "engine/engine.hpp"
#include "engine/records.hpp"
#include "pressplan/pressplan.hpp"
#include "resfiles/res_dest.hpp"
#include "resparam/param.hpp"

namespace tamrix::engine {

// Resolume's OSC destination for these settings and the recorder's outputs, as the engine's
// reader gives it (by default from the settings, the outputs and, for a local Resolume, its
// preference files). Each caller reads it once and hands it to the builders below, which read
// no file.
resfiles::OscDest resolume_destination(const Engine& engine, const Settings& settings, const TcState& tc);
// The default reader.
resfiles::OscDest read_resolume_destination(const Settings& settings, const TcState& tc);

// The down (up false) or up (up true) messages of a target; `dest` is Resolume's destination.
// Takes no lock.
std::vector<OscMessage> target_msgs(const Target& target, const TcState& tc, const resfiles::OscDest& dest,
                                    bool up);

// What releases a pressed target; `composition` may be null.
std::vector<OscMessage> target_release_msgs(const Target& target, const TcState& tc,
                                            const resfiles::OscDest& dest,
                                            const resolume::Composition* composition);
// The same with the engine's composition, under its lock.
std::vector<OscMessage> target_release_msgs_locked(Engine& engine, const Target& target, const TcState& tc,
                                                   const resfiles::OscDest& dest);

resparam::PType param_kind_of(const Target& target, const resolume::Composition* composition);
// Whether the target's message to `address` takes a float.
bool target_is_float(const Target& target, const resolume::Composition* composition,
                     std::string_view address);
// Whether a release without release arguments sends int 0: a learned parameter type decides
// when there is one, else the address.
bool is_clip_target(const OpenKind<TargetParamKind>& ptype, std::string_view address);

// "{pad} → {target}", or the pad's name alone for an unnamed target.
std::string press_label(const Pad& pad, const Target& target);

// The job of one pad target, with Resolume's destination `dest`. `hold_ms` is used by flash and
// float pads (held to 20..60000 ms); trigger pads always hold 60 ms.
PressJob build_press_job(Engine& engine, const Pad& pad, const Target& target, const TcState& tc,
                         const resfiles::OscDest& dest, std::uint32_t hold_ms);

using pressplan::max_hold_ms;
using pressplan::min_hold_ms;
using pressplan::trigger_hold_ms;

}  // namespace tamrix::engine
