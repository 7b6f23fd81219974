/*
 * Builds the JSON picture of the engine that the page shows, and pumps it out together with clock
 * and fired-press events. state_snapshot copies the engine's parts and joins them with the song
 * list and recorder data. UiPump::pass drives the sending: clock first, then new log entries, then
 * a snapshot if one is due and its comparison text has changed. The pump's own fields remember
 * what was sent last, so passes must run one after another.
 */
#include "engine/snapshot.hpp"

#include <algorithm>

#include "engine/plan.hpp"
#include "platform/clock.hpp"
#include "platform/shell.hpp"
#include "documents/settings_json.hpp"

namespace tamrix::engine {

namespace {

using json::Value;

// An absent text becomes null, which keeps it distinct from an empty one.
Value opt_text(const std::optional<std::string>& s) { return s ? Value(*s) : Value(nullptr); }

// The clock's shown values, copied under its lock without its window of reports.
ClockReading clock_reading(Engine& engine) {
  return engine.show_clock.with([](const ShowClock& c) { return c.reading(); });
}

Value tc_value(const TcState& tc, const std::optional<std::string>& folder,
               const std::unordered_map<std::string, std::string>& audio_hashes) {
  Value cues = Value::array();
  for (const TcCue& c : tc.cues) {
    cues.push_back(Value{{"address", c.address},
                         {"color", c.color},
                         {"folderId", opt_text(c.folderId)},
                         {"id", c.id},
                         {"midiKey", opt_text(c.midiKey)},
                         {"mode", std::string(c.mode.text())},
                         {"name", c.name}});
  }
  // Stays empty when no folder is current or its id is not among the folders.
  std::string folder_name;
  Value folders = Value::array();
  for (const TcFolder& f : tc.folders) {
    if (folder && f.id == *folder) folder_name = f.name;  // the last of equal ids wins
    folders.push_back(Value{{"id", f.id}, {"name", f.name}});
  }
  Value outs = Value::array();
  for (const TcOut& o : tc.outs)
    outs.push_back(Value{{"host", o.host}, {"id", o.id}, {"name", o.name}, {"port", o.port}});
  Value songs = Value::array();
  for (const TcMusic& m : tc.music) {
    // Stays null for a clip without audio, or while its audio id has no entry in audio_hashes.
    Value hash = nullptr;
    if (m.audio) {
      if (auto it = audio_hashes.find(*m.audio); it != audio_hashes.end()) hash = it->second;
    }
    songs.push_back(Value{{"audio", opt_text(m.audio)},
                          {"clip", m.id},
                          {"folder", opt_text(m.folderId)},
                          {"hash", std::move(hash)},
                          {"name", m.name}});
  }
  Value v = Value::object();
  v["cues"] = std::move(cues);
  v["folder"] = opt_text(folder);
  v["folderName"] = folder_name;
  v["folders"] = std::move(folders);
  v["fps"] = json::f64_value(tc.fps);
  v["ltc"] = tc.ltc.reading;
  v["outs"] = std::move(outs);
  v["project"] = tc.project;
  v["rec"] = Value{{"armed", tc.rec.armed}, {"midi", tc.rec.midi}, {"osc", tc.rec.osc}};
  v["songs"] = std::move(songs);
  return v;
}

void write_log_entry(std::string& out, const PressLogEntry& e) {
  json::ObjectWriter w(out);
  json::write_u64(w.key("ms"), e.ms);
  json::write_string(w.key("song"), e.song);
  json::write_string(w.key("pad"), e.pad);
  json::write_string(w.key("label"), e.label);
  json::write_string(w.key("color"), e.color);
  json::write_f64(w.key("frame"), e.frame);
  json::write_f64(w.key("tSong"), e.tSong);
  json::write_f64(w.key("lateMs"), e.lateMs);
  json::write_bool(w.key("rec"), e.rec);
  json::write_bool(w.key("live"), e.live);
  // Ends the object, so it must come after the last key.
  w.close();
}

}  // namespace

json::Value song_list_entry_json(const SongEntry& entry, const std::vector<TcMusic>& music,
                                 const std::unordered_map<std::string, std::string>& audio_hashes,
                                 const std::optional<std::string>& folder) {
  const SongDoc& doc = entry.doc;
  Value pads = Value::array();
  for (std::size_t i = 0; i < doc.pads.size(); ++i) {
    // The press lists can be missing or fewer than the pads, as before the first computation; such
    // pads count 0.
    const std::size_t n = i < entry.presses.size() && entry.presses[i] ? entry.presses[i]->size() : 0;
    pads.push_back(Value{{"id", doc.pads[i].id}, {"n", n}});
  }
  // Collects the recorder clips whose audio hash equals this song's, so a song used by two clips
  // gets two entries.
  Value placed = Value::array();
  if (!audio_hashes.empty()) {
    for (const TcMusic& m : music) {
      if (!m.audio) continue;
      auto it = audio_hashes.find(*m.audio);
      if (it == audio_hashes.end() || it->second != doc.hash) continue;
      // "here" compares two optionals: a clip without a folder is here exactly when no folder is
      // current.
      placed.push_back(Value{{"clip", m.id},
                             {"dur", json::f64_value(m.durationFrames)},
                             {"folder", opt_text(m.folderId)},
                             {"here", m.folderId == folder},
                             {"offset", json::f64_value(m.audioOffset)},
                             {"start", json::f64_value(m.startFrame)}});
    }
  }
  Value v = Value::object();
  v["bpm"] = entry.analysis ? json::f64_value(entry.analysis->bpm) : Value(nullptr);
  v["duration"] = json::f64_value(doc.duration);
  v["hash"] = doc.hash;
  v["local"] = !doc.path.empty();
  v["name"] = doc.name;
  v["pads"] = std::move(pads);
  v["placed"] = std::move(placed);
  v["status"] = Value{{"error", entry.error},
                      {"progress", json::f32_value(entry.progress)},
                      {"state", std::string(enum_name(entry.state))}};
  return v;
}

// Each part is copied separately, so the parts can come from slightly different moments. Copying
// the recorder data and audio hashes first also means the song-table callback below needs no
// further engine state.
json::Value state_snapshot(Engine& engine) {
  const Settings settings = engine.settings.copy();
  const LinkState link = engine.link_state.copy();
  const ClockReading clock = clock_reading(engine);
  const double now = std::max(engine.now(), 0.0);
  const TcState tc = engine.tc_state.copy();
  const std::optional<std::string> folder = current_folder(engine);
  const auto audio_hashes = engine.tc_audio_hashes.copy();

  std::vector<Value> songs;
  engine.songs.with([&](const SongTable& table) {
    songs.reserve(table.size());
    for (const auto& [hash, entry] : table)
      songs.push_back(song_list_entry_json(entry, tc.music, audio_hashes, folder));
  });
  // Names compare byte by byte, so "Zebra" comes before "apple". Songs with equal names keep the
  // order in which the table gave them.
  std::stable_sort(songs.begin(), songs.end(), [](const Value& a, const Value& b) {
    return a["name"].get_ref<const std::string&>() < b["name"].get_ref<const std::string&>();
  });

  const std::shared_ptr<const Plan> plan = engine.plan.copy();
  const bool fresh = now - clock.last_t <= live_clock_seconds;
  // True only with a recent, running clock, an armed setting and a linked recorder. Unless the
  // setting is to fire on play, the recorder must also be armed with MIDI recording on.
  const bool firing = fresh && settings.arm && link.linked && clock.running &&
                      (settings.when == ArmWhen::play || (tc.rec.armed && tc.rec.midi));
  const std::uint64_t fired = engine.fired_count.load(std::memory_order_relaxed);
  const Value resolume = engine.resolume_status.copy();
  const Value midi = engine.midi_status.copy();

  Value v = Value::object();
  v["clock"] = Value{{"folder", opt_text(clock.folder)}, {"fps", json::f64_value(clock.fps)},
                     {"jumps", clock.resyncs},           {"pos", json::f64_value(pos_at(clock, now))},
                     {"running", clock.running},         {"src", clock.src}};
  v["fired"] = fired;
  v["firing"] = firing;
  // A report time ahead of `now` counts as age 0. The cap of 1.8e19 lies just below the 64-bit
  // limit of about 1.845e19, because converting a larger double to an unsigned integer is
  // undefined.
  const double age = std::max(now - clock.last_t, 0.0) * 1000.0;
  v["link"] = Value{{"ageMs", static_cast<std::uint64_t>(std::min(age, 1.8e19))},
                    {"http", link.http},
                    {"linked", link.linked},
                    {"sv", link.sv},
                    {"svLoaded", link.svLoaded},
                    {"tcVer", link.tcVer}};
  v["midi"] = midi;
  v["resolume"] = resolume;
  v["schedule"] = Value{{"events", plan ? plan->entries.size() : 0},
                        {"folder", plan ? opt_text(plan->folder) : Value(nullptr)},
                        {"preview", plan && plan->preview}};
  v["settings"] = settings_to_value(settings);
  v["songs"] = Value(std::move(songs));
  v["tc"] = tc_value(tc, folder, audio_hashes);
  return v;
}

// Leaves out the values that move on without a change of state: the clock, the fired count and the
// link's age. With them nearly each snapshot would look new. "firing" stays in, so a change of it
// still gets a snapshot sent.
std::string snapshot_comparison_text(const json::Value& snapshot) {
  Value c = snapshot;
  c.erase("clock");
  c.erase("fired");
  if (auto it = c.find("link"); it != c.end() && it->is_object()) it->erase("ageMs");
  return json::dump(c);
}

std::string fired_text(const std::vector<PressLogEntry>& entries) {
  std::string out = "[";
  for (std::size_t i = 0; i < entries.size(); ++i) {
    if (i) out += ',';
    write_log_entry(out, entries[i]);
  }
  out += ']';
  return out;
}

// Sets the last snapshot 10 s before `start`, so the first pass counts that time towards the
// snapshot interval.
UiPump::UiPump(std::shared_ptr<Engine> engine, double start)
    : engine_(std::move(engine)), last_snapshot_(start - 10.0) {}

// Without an application handle the event is dropped, not queued.
void UiPump::emit(std::string_view name, const json::Value& payload) {
  if (const AppHandle* app = engine_->app.get(); app && *app) (*app)->emit(name, payload);
}

// Sends the log entries added since the last call. Position is kept as the last millisecond sent
// plus the number of entries sent for it, because several presses can share one millisecond. This
// relies on the log being in time order.
void UiPump::send_fired() {
  std::vector<PressLogEntry> fresh;
  engine_->press_log.with([&](const PressLog& log) {
    // With last_ms_ 500 and two entries sent, a log with three entries at 500 and one at 510 skips
    // the first two and sends the other two.
    std::size_t same_ms = 0;
    for (const PressLogEntry& e : log) {
      if (e.ms < last_ms_) continue;
      if (e.ms == last_ms_) {
        // Entries of the last millisecond sent: skip as many as went out already.
        if (same_ms++ < sent_at_last_ms_) continue;
      }
      fresh.push_back(e);
    }
  });
  if (fresh.empty()) return;
  const std::uint64_t ms = fresh.back().ms;
  const auto at_ms = static_cast<std::size_t>(
      std::count_if(fresh.begin(), fresh.end(), [&](const PressLogEntry& e) { return e.ms == ms; }));
  // If the newest entry is still at the old millisecond, the counts add up: two sent earlier and
  // one now make three. A later millisecond starts its own count.
  sent_at_last_ms_ = ms == last_ms_ ? sent_at_last_ms_ + at_ms : at_ms;
  // The position moves on even when there is no application handle, so those entries are not sent
  // later.
  last_ms_ = ms;
  // Each entry keeps its fields' order, so the text is written here rather than as a value.
  if (const AppHandle* app = engine_->app.get(); app && *app) (*app)->emit_text("fired", fired_text(fresh));
}

void UiPump::pass(double now) {
  const ClockReading c = clock_reading(*engine_);
  const bool live = c.running && now - c.last_t <= live_clock_seconds;
  // A start or stop of the live clock goes out at once. While it stays live, only each second pass
  // sends a position, and a clock that stays stopped sends nothing.
  if (live != was_live_ || (live && passes_ % 2 == 1)) {
    emit("clock", Value{{"at", json::f64_value(now)},
                        {"folder", opt_text(c.folder)},
                        {"fps", json::f64_value(c.fps)},
                        {"pos", json::f64_value(pos_at(c, now))},
                        {"running", live}});
  }
  was_live_ = live;
  passes_ += 1;

  send_fired();

  // Reads and clears the mark in one step, before the snapshot is built. A change marked during
  // the build therefore stays marked for the next pass; clearing afterwards would lose it.
  const bool dirty = engine_->state_dirty.exchange(false);
  if (dirty || now - last_snapshot_ > snapshot_interval_seconds) {
    // Counts from the last build, not the last send, so an unchanged snapshot also restarts the
    // interval.
    last_snapshot_ = now;
    Value snap = state_snapshot(*engine_);
    std::string text = snapshot_comparison_text(snap);
    if (text != last_text_) {
      last_text_ = std::move(text);
      emit("tmx-state", snap);
    }
  }
}

}  // namespace tamrix::engine
