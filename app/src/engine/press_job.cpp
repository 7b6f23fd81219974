/*
 * Turns one pad target into the OSC messages sent when it is pressed and released, and packs them
 * into a PressJob. msgs_with picks the message source by target kind: the target's own addresses,
 * or a cue looked up in the recorder state. release_msgs_with filters the ups for a release, and
 * build_press_job shapes both sides by pad mode before encoding them. The builders work on the
 * destination they are handed; only build_press_job and target_release_msgs_locked take the
 * composition lock themselves, while the others use the pointer the caller supplies.
 */
#include "engine/press_job.hpp"
#include "records/osc_arg_json.hpp"

#include <algorithm>
#include <cmath>
#include <optional>
#include <utility>

#include "osc/osc.hpp"
#include "resolume/composition.hpp"
#include "resparam/recognize.hpp"
#include "resparam/rulebook.hpp"
#include "text/text.hpp"

namespace tamrix::engine {

namespace {

OscArg int_arg(int v) { return OscArg{OscArgKind::int_, v}; }

// The empty check must come first, since front() on an empty view is undefined. OSC address
// patterns begin with '/', so an address without it is skipped instead of sent.
bool sendable_address(std::string_view a) { return !a.empty() && a.front() == '/'; }

const resparam::ParamIndex* index_of(const resolume::Composition* c) { return c ? &c->index : nullptr; }

// Host and port fall back to `dest` separately: a target with a host but port 0 goes to its own
// host on dest.port. A non-empty message list replaces the single address completely, even when
// each of its entries ends up skipped.
std::vector<OscMessage> res_msgs(const Target& target, const resfiles::OscDest& dest, bool up) {
  std::vector<OscMessage> out;
  const std::string_view trimmed = text::trim(target.host);
  const std::string host = trimmed.empty() ? dest.host : std::string(trimmed);
  const std::uint16_t port = target.port != 0 ? target.port : dest.port;
  if (!target.msgs.empty()) {
    for (const TargetMsg& m : target.msgs) {
      if (!sendable_address(m.address)) continue;
      std::vector<OscArg> args = up ? m.upArgs : m.args;
      // A clip or event message without up arguments still needs a release, so it gets int 0. The
      // address or the message kind can each qualify it.
      if (up && args.empty() &&
          (resparam::connects_clips(m.address) || m.kind == TargetMsgKind::clip ||
           m.kind == TargetMsgKind::event))
        args.push_back(int_arg(0));
      // Must stay ahead of the int 1 default below. Otherwise an up without arguments would go out
      // as int 1, which is what a press without arguments sends.
      if (up && args.empty()) continue;
      if (args.empty()) args.push_back(int_arg(1));
      out.push_back(OscMessage{host, m.address, std::move(args), port});
    }
    return out;
  }
  if (!target.address || !sendable_address(*target.address)) return out;
  std::vector<OscArg> args = up ? target.upArgs : target.args;
  // The single-address form has no message kind, so the target's parameter type and address decide
  // about the int 0.
  if (up && args.empty() && is_clip_target(target.ptype, *target.address)) args.push_back(int_arg(0));
  if (up && args.empty()) return out;
  if (args.empty()) args.push_back(int_arg(1));
  out.push_back(OscMessage{host, *target.address, std::move(args), port});
  return out;
}

// Returns the first cue with the target's id, or null. The pointer refers into tc.cues, so it is
// valid only while `tc` lives and its cue list stays unchanged.
const TcCue* find_cue(const Target& target, const TcState& tc) {
  if (!target.cueId || tc.cues.empty()) return nullptr;
  for (const TcCue& cue : tc.cues) {
    if (cue.id == *target.cueId) return &cue;
  }
  return nullptr;
}

std::vector<OscMessage> cue_msgs(const Target& target, const TcState& tc, const resfiles::OscDest& dest,
                                 bool up) {
  std::vector<OscMessage> out;
  const TcCue* cue = find_cue(target, tc);
  if (!cue) return out;
  const std::optional<TcMsg>& m = up ? cue->up : cue->down;
  if (!m || m->address.empty()) return out;
  std::vector<OscArg> args;
  for (const auto& a : m->args) {
    // A value with no OSC form is left out and the later ones move up: three values with an
    // unusable second one give two arguments.
    if (auto arg = osc_arg_from_value(a)) args.push_back(std::move(*arg));
  }
  if (m->targets.empty()) {
    out.push_back(OscMessage{dest.host, m->address, std::move(args), dest.port});
    return out;
  }
  // With several outputs the arguments are copied, not moved, because each message needs its own
  // set.
  for (const TcOut& o : m->targets) out.push_back(OscMessage{o.host, m->address, args, o.port});
  return out;
}

std::vector<OscMessage> msgs_with(const Target& target, const TcState& tc, const resfiles::OscDest& dest,
                                  bool up) {
  switch (target.kind.which()) {
    case TargetKind::res:
    case TargetKind::osc:
      return res_msgs(target, dest, up);
    case TargetKind::tc:
      return cue_msgs(target, tc, dest, up);
    case TargetKind::midi:
    case TargetKind::other:
      return {};
  }
  return {};
}

// Gives no messages for a cue; build_press_job asks msgs_with directly when a hold cue needs its
// up. A choice parameter on a single address gets no release either, so it keeps the value the
// press selected.
std::vector<OscMessage> release_msgs_with(const Target& target, const TcState& tc,
                                          const resfiles::OscDest& dest,
                                          const resolume::Composition* composition) {
  if (target.kind == TargetKind::tc) return {};
  const bool choice = target.msgs.empty() && param_kind_of(target, composition) == resparam::PType::choice;
  if (choice) return {};
  std::vector<OscMessage> ups = msgs_with(target, tc, dest, true);
  if (target.msgs.empty()) return ups;
  // The match is by address alone: one step or set entry removes the ups to that address,
  // including an up that came from another entry of the list.
  std::erase_if(ups, [&](const OscMessage& m) {
    return std::any_of(target.msgs.begin(), target.msgs.end(), [&](const TargetMsg& x) {
      return x.address == m.address && (x.kind == TargetMsgKind::step || x.kind == TargetMsgKind::set);
    });
  });
  return ups;
}

// Limits a ramp end to 0..1, so 1.5 becomes 1 and -0.2 becomes 0.
float unit(float v) {
  if (v < 0.0f) return 0.0f;
  if (v > 1.0f) return 1.0f;
  return v;
}

}  // namespace

resfiles::OscDest read_resolume_destination(const Settings& settings, const TcState& tc) {
  std::vector<resfiles::RecorderOscOut> outs;
  outs.reserve(tc.outs.size());
  for (const TcOut& o : tc.outs) outs.push_back(resfiles::RecorderOscOut{o.host, o.port});
  return resfiles::resolume_osc_target(settings.resolume, outs);
}

resfiles::OscDest resolume_destination(const Engine& engine, const Settings& settings, const TcState& tc) {
  return engine.read_destination ? engine.read_destination(settings, tc)
                                 : read_resolume_destination(settings, tc);
}

std::vector<OscMessage> target_msgs(const Target& target, const TcState& tc, const resfiles::OscDest& dest,
                                    bool up) {
  return msgs_with(target, tc, dest, up);
}

std::vector<OscMessage> target_release_msgs(const Target& target, const TcState& tc,
                                            const resfiles::OscDest& dest,
                                            const resolume::Composition* composition) {
  return release_msgs_with(target, tc, dest, composition);
}

std::vector<OscMessage> target_release_msgs_locked(Engine& engine, const Target& target, const TcState& tc,
                                                   const resfiles::OscDest& dest) {
  // The messages are built while the lock is held and returned by value, so the raw composition
  // pointer is not kept after the call.
  return engine.composition.with([&](const std::shared_ptr<const resolume::Composition>& c) {
    return release_msgs_with(target, tc, dest, c.get());
  });
}

// A learned parameter type wins. Only `none` and `other` fall through to recognition by address,
// which gets a null index when there is no composition.
resparam::PType param_kind_of(const Target& target, const resolume::Composition* composition) {
  using resparam::PType;
  switch (target.ptype.which()) {
    case TargetParamKind::event:
      return PType::event;
    case TargetParamKind::boolean:
      return PType::boolean;
    case TargetParamKind::range:
      return PType::range;
    case TargetParamKind::choice:
      return PType::choice;
    case TargetParamKind::color:
      return PType::color;
    case TargetParamKind::text:
      return PType::text;
    case TargetParamKind::state:
      return PType::state;
    case TargetParamKind::none:
    case TargetParamKind::other:
      break;
  }
  if (!target.address || !sendable_address(*target.address)) return PType::unknown;
  return resparam::recognize(*target.address, index_of(composition)).param.ptype;
}

// With a message list, one entry for the address that is a range, or has no kind but a range rule,
// is enough. Without a list, a target that is not a cue answers from its own parameter type and
// ignores `address`; a cue's address is recognised itself, since it comes from the cue's message
// and not from the target.
bool target_is_float(const Target& target, const resolume::Composition* composition,
                     std::string_view address) {
  using resparam::PType;
  if (!target.msgs.empty()) {
    for (const TargetMsg& m : target.msgs) {
      if (m.address != address) continue;
      if (m.kind == TargetMsgKind::range) return true;
      if (m.kind == TargetMsgKind::none && resparam::rule(address).ptype == PType::range) return true;
    }
    return false;
  }
  if (target.kind != TargetKind::tc) return param_kind_of(target, composition) == PType::range;
  return resparam::recognize(address, index_of(composition)).param.ptype == PType::range;
}

// An address that connects clips counts before the parameter type is looked at. After that, a type
// other than `none` settles it, so `other` gives false without asking the address rule.
bool is_clip_target(const OpenKind<TargetParamKind>& ptype, std::string_view address) {
  if (resparam::connects_clips(address)) return true;
  if (ptype != TargetParamKind::none) return ptype == TargetParamKind::event;
  return resparam::rule(address).ptype == resparam::PType::event;
}

std::string press_label(const Pad& pad, const Target& target) {
  if (target.name.empty()) return pad.name;
  return pad.name + " \u2192 " + target.name;
}

PressJob build_press_job(Engine& engine, const Pad& pad, const Target& target, const TcState& tc,
                         const resfiles::OscDest& dest, std::uint32_t hold_ms) {
  PressJob job;
  job.key = target.key;
  job.label = press_label(pad, target);
  job.pad = pad.name;
  job.color = pad.color;
  job.velocity = 127;
  const std::uint32_t held = std::clamp(hold_ms, min_hold_ms, max_hold_ms);
  switch (pad.mode) {
    case PadMode::trigger: {
      job.down = msgs_with(target, tc, dest, false);
      // Only a cue in hold mode gets its up message here. Other cues go through release_msgs_with,
      // which returns nothing for them.
      const TcCue* cue = target.kind == TargetKind::tc ? find_cue(target, tc) : nullptr;
      if (cue && cue->mode == CueMode::hold)
        job.up = msgs_with(target, tc, dest, true);
      else
        job.up = engine.composition.with([&](const std::shared_ptr<const resolume::Composition>& c) {
          return release_msgs_with(target, tc, dest, c.get());
        });
      job.hold_ms = trigger_hold_ms;
      break;
    }
    case PadMode::flash:
      job.down = msgs_with(target, tc, dest, false);
      // Uses the unfiltered ups, so a flash pad also sends up arguments for choice, step and set
      // parameters, which a trigger pad leaves out.
      job.up = msgs_with(target, tc, dest, true);
      job.hold_ms = held;
      break;
    case PadMode::float_: {
      const std::vector<OscMessage> d = msgs_with(target, tc, dest, false);
      const std::vector<OscMessage> u = msgs_with(target, tc, dest, true);
      std::vector<OscMessage> ramp_targets, plain_downs, plain_ups;
      engine.composition.with([&](const std::shared_ptr<const resolume::Composition>& c) {
        // Each address is recognised once, though it is usually both a down and an up.
        std::vector<std::pair<std::string_view, bool>> known;
        // `known` stores views into the addresses held by `d` and `u`, so those vectors must not
        // change while it is in use.
        const auto takes_float = [&](std::string_view address) {
          for (const auto& [a, yes] : known)
            if (a == address) return yes;
          return known.emplace_back(address, target_is_float(target, c.get(), address)).second;
        };
        // A float address keeps only host, address and port. The target's own arguments give way
        // to the pad's floatFrom and floatTo, which are brought in below.
        for (const OscMessage& m : d) {
          if (takes_float(m.address))
            ramp_targets.push_back(OscMessage{m.host, m.address, {OscArg{OscArgKind::float_, 0.0}}, m.port});
          else
            plain_downs.push_back(m);
        }
        // Ups to float addresses are dropped, because the floatTo messages take their place.
        for (const OscMessage& m : u) {
          if (!takes_float(m.address)) plain_ups.push_back(m);
        }
      });
      job.down = osc::float_args_for_targets(ramp_targets, pad.floatFrom);
      job.down.insert(job.down.end(), plain_downs.begin(), plain_downs.end());
      job.up = osc::float_args_for_targets(ramp_targets, pad.floatTo);
      job.up.insert(job.up.end(), plain_ups.begin(), plain_ups.end());
      // Moves ramp_targets away, so it has to follow both float_args_for_targets calls. With no
      // float address the ramp stays unset and the job has the same messages and hold as a flash
      // pad's.
      if (!ramp_targets.empty())
        job.ramp = FloatRamp{std::move(ramp_targets), unit(pad.floatFrom), unit(pad.floatTo)};
      job.hold_ms = held;
      break;
    }
  }
  // Encoded once here: a planned press sends these bytes as they are.
  osc::encode_all(job.down);
  // `down` and `up` must not change after this, or the encoded bytes would no longer match them.
  osc::encode_all(job.up);
  return job;
}

}  // namespace tamrix::engine
