/*
 * Turns keyed pad targets into JSON entries of one document and posts the newest document to the
 * recorder from a single worker thread. build_cue_doc copies the settings and timecode state, then
 * walks the songs while the song and composition locks are held. spawn_cue_push builds under the
 * build order lock, overwrites the one-element slot and starts push_worker when none runs. The
 * worker takes documents until the slot is empty and clears running under the slot's lock, so a
 * document stored at that moment is either seen by it or starts a new worker. note_push keeps the
 * failing state that cue_push_failing reads.
 */
#include "link/cue_push.hpp"
#include "records/osc_arg_json.hpp"

#include <algorithm>
#include <mutex>
#include <optional>
#include <thread>
#include <unordered_set>

#include "engine/press_job.hpp"
#include "link/recorder_http.hpp"
#include "platform/threads.hpp"
#include "resolume/composition.hpp"
#include "resparam/param.hpp"
#include "resparam/rulebook.hpp"
#include "storage/files.hpp"
#include "text/text.hpp"

namespace tamrix::link {

using namespace engine;

namespace {

using json::Value;
using resparam::PType;

Value args_value(const std::vector<OscArg>& args) { return osc_arg_to_value(args); }

Value int_args(int v) { return osc_arg_to_value({OscArg{OscArgKind::int_, v}}); }

// The empty test comes first because front() on an empty view is undefined.
bool sendable(std::string_view a) { return !a.empty() && a.front() == '/'; }

bool rule_is_range(std::string_view address) { return resparam::rule(address).ptype == PType::range; }

// When a target has messages, they alone decide, and one range message is enough. The rulebook is
// asked about an address when the message has no kind of its own, so an explicit kind overrides
// it. Without messages, the parameter kind found through the composition decides.
bool float_taking(const Target& t, const resolume::Composition* comp) {
  if (t.kind == TargetKind::tc) return true;
  if (!t.msgs.empty()) {
    return std::any_of(t.msgs.begin(), t.msgs.end(), [](const TargetMsg& m) {
      return m.kind == TargetMsgKind::range || (m.kind == TargetMsgKind::none && rule_is_range(m.address));
    });
  }
  return (t.kind == TargetKind::res || t.kind == TargetKind::osc) && param_kind_of(t, comp) == PType::range;
}

// The release is chosen in order: the message's own upArgs, then int 0 for clip and event
// messages, else none. The mode follows from what is left of it.
Value message_object(const TargetMsg& m, const Pad& pad) {
  std::optional<std::vector<OscArg>> release;
  if (!m.upArgs.empty())
    release = m.upArgs;
  else if (resparam::connects_clips(m.address) || m.kind == TargetMsgKind::clip ||
           m.kind == TargetMsgKind::event)
    release = std::vector<OscArg>{OscArg{OscArgKind::int_, 0}};
  // Step and set messages lose their release on a trigger pad, even their own upArgs. A clip
  // message keeps its 0 there and so still comes out as "hold".
  if (pad.mode == PadMode::trigger && (m.kind == TargetMsgKind::step || m.kind == TargetMsgKind::set))
    release.reset();

  Value o = Value::object();
  const bool is_float = (pad.mode == PadMode::float_ && m.kind == TargetMsgKind::range) ||
                        (m.kind == TargetMsgKind::none && rule_is_range(m.address));
  const char* mode = is_float ? "float" : (release && !release->empty() ? "hold" : "trigger");
  o["address"] = m.address;
  o["args"] = m.args.empty() ? int_args(1) : args_value(m.args);
  o["kind"] = std::string(m.kind.text());
  o["mode"] = mode;
  // Float comes before hold in the choice above, so a float message's release arguments are
  // dropped here.
  if (std::string_view(mode) == "hold") o["upArgs"] = args_value(*release);
  return o;
}

// Clamps to 0..1, so a pad value of 1.5 is written as 1.0 and -0.2 as 0.0.
Value unit_value(float v) {
  double x = static_cast<double>(v);
  if (x < 0.0) x = 0.0;
  if (x > 1.0) x = 1.0;
  return json::f64_value(x);
}

// Each branch below must set "mode", because the keyframe step near the end reads it. The
// destination and keyframes are added last since they apply across the branches.
Value pad_target_object(const Target& t, const Pad& pad, const Settings& settings, const TcState& tc,
                        const resolume::Composition* comp) {
  Value o = Value::object();
  o["key"] = t.key;
  o["name"] = t.name.empty() ? pad.name : pad.name + " \u00b7 " + t.name;
  o["color"] = pad.color;
  const bool takes_float = float_taking(t, comp);
  // A float pad falls back to "hold" when the target has no parameter that takes a float.
  std::string base = pad.mode == PadMode::trigger ? "trigger"
                     : pad.mode == PadMode::flash ? "hold"
                                                  : (takes_float ? "float" : "hold");
  const bool res = t.kind == TargetKind::res || t.kind == TargetKind::osc;
  if (res && !t.msgs.empty()) {
    Value msgs = Value::array();
    for (const TargetMsg& m : t.msgs) {
      if (sendable(m.address)) msgs.push_back(message_object(m, pad));
    }
    // The first sendable message is repeated on the object itself. When none was sendable, neither
    // key is written and "msgs" stays an empty array.
    if (!msgs.empty()) {
      o["address"] = msgs[0]["address"];
      o["args"] = msgs[0]["args"];
    }
    // A lone message's own mode replaces the pad's: a trigger pad with one clip message has base
    // "trigger" but is written as "hold" with its release arguments. With several messages, or
    // none, the pad's mode stands.
    if (msgs.size() == 1) {
      o["mode"] = msgs[0]["mode"];
      if (msgs[0].contains("upArgs")) o["upArgs"] = msgs[0]["upArgs"];
    } else {
      o["mode"] = base;
    }
    // Moved last, because the steps above still read msgs.
    o["msgs"] = std::move(msgs);
  } else if (res) {
    if (!t.address) {
      o["mode"] = base;
    } else {
      o["address"] = *t.address;
      const std::vector<OscMessage> downs = target_msgs(t, settings, tc, false);
      if (!downs.empty()) o["args"] = args_value(downs.front().args);
      if (pad.mode == PadMode::float_ && takes_float) {
        o["mode"] = "float";
      } else {
        // Whether release messages exist decides the mode here, not the pad's mode: a flash pad
        // whose target has none is written as "trigger". As with the press, the first message's
        // arguments stand for the whole list.
        const std::vector<OscMessage> ups = pad.mode == PadMode::trigger
                                                ? target_release_msgs(t, settings, tc, comp)
                                                : target_msgs(t, settings, tc, true);
        if (!ups.empty()) {
          o["upArgs"] = args_value(ups.front().args);
          o["mode"] = "hold";
        } else {
          o["mode"] = "trigger";
        }
      }
    }
  } else if (t.kind == TargetKind::tc) {
    o["cueId"] = t.cueId ? Value(*t.cueId) : Value(nullptr);
    o["mode"] = base;
  } else {
    o["mode"] = base;
  }
  if (res) {
    const std::string_view host = text::trim(t.host);
    // A destination is written when the target sets a host or a port, and the missing half comes
    // from the resolved one: a blank host with port 7001 gives the resolved host and 7001. dest is
    // filled exactly when one half is missing, which the two dereferences rely on.
    if (!host.empty() || t.port != 0) {
      std::optional<resfiles::OscDest> dest;
      if (host.empty() || t.port == 0) dest = resolume_destination(settings, tc);
      o["host"] = host.empty() ? dest->host : std::string(host);
      o["port"] = t.port != 0 ? t.port : dest->port;
    }
  }
  // One float message among several is enough to add the keyframes, even when the object's own
  // mode is "hold".
  bool any_float = o["mode"] == "float";
  if (o.contains("msgs")) {
    for (const Value& m : o["msgs"]) any_float = any_float || m["mode"] == "float";
  }
  if (any_float) {
    o["kf"] = Value::array({Value{{"t", 0.0}, {"v", unit_value(pad.floatFrom)}},
                            Value{{"t", 1.0}, {"v", unit_value(pad.floatTo)}}});
  }
  return o;
}

// The push worker's state: the newest document not yet sent, and whether a worker runs.
struct PushSlot {
  // Guards both fields below, so that storing a document and deciding whether a worker is needed
  // are one step.
  std::mutex lock;
  // The document's text and the recorder port that was known when it was built.
  std::optional<std::pair<std::string, std::uint16_t>> latest;
  bool running = false;
};
PushSlot& push_slot() {
  static PushSlot slot;
  return slot;
}

// Held from building a document to handing it over, so documents reach the slot in the order
// they were built.
std::mutex& build_order_lock() {
  static std::mutex lock;
  return lock;
}

// Whether pushes fail now. A change is said in one "[Tamrix] " line, printed under the lock so
// that whoever reads the state after the change finds its line already out.
struct PushWatch {
  std::mutex lock;
  // Starts false, so a first push that works prints nothing.
  bool failing = false;
};
PushWatch& push_watch() {
  static PushWatch watch;
  return watch;
}

// Success while not failing and failure while already failing both make the test below true and
// return silently; the other two cases flip the state and print.
void note_push(const std::expected<void, std::string>& pushed) {
  PushWatch& watch = push_watch();
  std::lock_guard hold(watch.lock);
  if (pushed.has_value() != watch.failing) return;  // no change: nothing to say
  watch.failing = !pushed;
  storage::diagnostic(pushed ? std::string("Cue document to the recorder is sent again")
                             : "Cue document to the recorder is not sent (" + pushed.error() + ")");
}

void push_worker() {
  PushSlot& slot = push_slot();
  for (;;) {
    std::pair<std::string, std::uint16_t> next;
    {
      // The lock is released before the POST, so spawn_cue_push can replace the waiting document
      // while a request is under way.
      std::lock_guard hold(slot.lock);
      if (!slot.latest) {
        slot.running = false;
        return;
      }
      next = std::move(*slot.latest);
      // Moving the value out leaves the optional engaged. Without this reset the next pass would
      // take the emptied pair again and the loop would never end.
      slot.latest.reset();
    }
    note_push(run_pads_push(next.first, next.second));
  }
}

}  // namespace

json::Value build_cue_doc(Engine& engine) {
  const TcState tc = engine.tc_state.copy();
  const Settings settings = engine.settings.copy();
  // Resolume's destination is looked up once, before the song and composition locks are
  // taken: for a local Resolume it is read from its preference files, and no file is read
  // under those locks. Every target without a host or port below is answered from the memo.
  DestinationMemo memo;
  (void)resolume_destination(settings, tc);
  Value pads = Value::array();
  std::string midi_port;
  {
    // Songs are locked before the composition. The bare references taken below are used inside
    // this block alone, while both locks are held.
    auto songs_lock = engine.songs.lock();
    auto comp_lock = engine.composition.lock();
    const SongTable& songs = engine.songs.unsafe_value();
    const resolume::Composition* comp = engine.composition.unsafe_value().get();
    std::unordered_set<std::string> taken;
    auto visit = [&](const Target& t, const Pad& pad) {
      // The first target with a key wins. Within a pad its plain targets are visited before its
      // swaps, so a swap target that repeats a key adds nothing.
      if (t.key.empty() || !taken.insert(t.key).second) return;
      pads.push_back(pad_target_object(t, pad, settings, tc, comp));
    };
    for (const auto& [hash, song] : songs) {
      for (const Pad& pad : song.doc.pads) {
        for (const Target& t : pad.targets) visit(t, pad);
        for (const Swap& s : pad.swaps) {
          for (const Target& t : s.targets) visit(t, pad);
        }
      }
    }
    engine.midi_status.with([&](const Value& m) {
      // The port name stays empty unless the status is on and carries a string name.
      if (m.is_object() && m.value("on", false) == true && m.contains("name") && m["name"].is_string())
        midi_port = m["name"].get<std::string>();
    });
  }
  Value doc = Value::object();
  doc["app"] = "Tamrix";
  doc["midiPort"] = midi_port;
  doc["pads"] = std::move(pads);
  doc["sync"] =
      settings.bpmSync.on
          ? Value::array({"/composition/tempocontroller/tempo", "/composition/tempocontroller/resync"})
          : Value::array();
  return doc;
}

void spawn_cue_push(Engine& engine) {
  const std::uint16_t port = engine.link_state.with([](const LinkState& l) { return l.http; });
  if (port == 0) return;
  if (!engine.link_state.with([](const LinkState& l) { return l.linked; })) return;
  // Taken before building and held until the slot is written. The slot's own lock is taken after
  // the build, so the worker is not held up by it.
  std::lock_guard order(build_order_lock());
  std::string text = json::dump(build_cue_doc(engine));
  PushSlot& slot = push_slot();
  std::lock_guard hold(slot.lock);
  // Replaces a document the worker has not taken yet; that older one is never sent.
  slot.latest.emplace(std::move(text), port);
  if (slot.running) return;
  std::string why;
  // The slot's lock is still held here, so a new worker waits at its first lock until running is
  // set. Otherwise it could finish and clear the flag before this line sets it.
  if (platform::start_thread(pads_thread_name, platform::ThreadClass::inherited, push_worker, &why)) {
    slot.running = true;
  } else {
    // No worker: the push is dropped, the next change pushes again.
    slot.latest.reset();
    note_push(std::unexpected(platform::thread_refused_text(pads_thread_name, why)));
  }
}

std::expected<void, std::string> run_pads_push(const std::string& text, std::uint16_t port) {
  // Not retried: the next change pushes again.
  return recorder_post(port, "/pads", text, "application/json");
}

bool cue_push_failing() {
  PushWatch& watch = push_watch();
  std::lock_guard hold(watch.lock);
  return watch.failing;
}

}  // namespace tamrix::link
