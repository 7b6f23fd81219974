#include "records/analysis.hpp"

#include <array>

#include "records/enum_read.hpp"
#include "json/json_read.hpp"

namespace tamrix {

namespace {

constexpr std::array<std::string_view, 13> analysis_keys{
    "version", "duration", "sr",   "bpm",    "beatsPerBar", "tempo", "beats",
    "hits",    "sections", "wave", "tookMs", "events",      "vocals"};
constexpr std::array<std::string_view, 5> tempo_seg_keys{"start", "end", "bpm", "grid", "residualMs"};
constexpr std::array<std::string_view, 4> beat_keys{"t", "bar", "n", "s"};
constexpr std::array<std::string_view, 6> hit_keys{"t", "kind", "s", "a", "p", "b"};
constexpr std::array<std::string_view, 5> section_keys{"start", "end", "level", "db", "kind"};
constexpr std::array<std::string_view, 4> event_keys{"kind", "start", "end", "s"};
constexpr std::array<std::string_view, 5> wave_keys{"dt", "peak", "low", "mid", "high"};

// `events` and `vocals` may be absent; every other key is required.
constexpr json::RecordInfo analysis_info{"struct Analysis", analysis_keys, 11,
                                         "struct Analysis with 13 elements"};
constexpr json::RecordInfo tempo_seg_info{"struct TempoSeg", tempo_seg_keys, 5,
                                          "struct TempoSeg with 5 elements"};
constexpr json::RecordInfo beat_info{"struct Beat", beat_keys, 4, "struct Beat with 4 elements"};
constexpr json::RecordInfo hit_info{"struct Hit", hit_keys, 6, "struct Hit with 6 elements"};
constexpr json::RecordInfo section_info{"struct Section", section_keys, 5, "struct Section with 5 elements"};
constexpr json::RecordInfo event_info{"struct Event", event_keys, 4, "struct Event with 4 elements"};
constexpr json::RecordInfo wave_info{"struct Wave", wave_keys, 5, "struct Wave with 5 elements"};

template <class In>
TempoSeg read_tempo_seg(In& in) {
  TempoSeg r;
  json::read_record(in, r, tempo_seg_info, [](In& f, TempoSeg& x, std::size_t i) {
    switch (i) {
      case 0:
        x.start = json::read_f64(f);
        break;
      case 1:
        x.end = json::read_f64(f);
        break;
      case 2:
        x.bpm = json::read_f64(f);
        break;
      case 3:
        x.grid = json::read_bool(f);
        break;
      default:
        x.residualMs = json::read_f64(f);
        break;
    }
  });
  return r;
}

template <class In>
Beat read_beat(In& in) {
  Beat r;
  json::read_record(in, r, beat_info, [](In& f, Beat& x, std::size_t i) {
    switch (i) {
      case 0:
        x.t = json::read_f64(f);
        break;
      case 1:
        x.bar = json::read_i32(f);
        break;
      case 2:
        x.n = json::read_u8(f);
        break;
      default:
        x.s = json::read_f32(f);
        break;
    }
  });
  return r;
}

template <class In>
Hit read_hit(In& in) {
  Hit r;
  json::read_record(in, r, hit_info, [](In& f, Hit& x, std::size_t i) {
    switch (i) {
      case 0:
        x.t = json::read_f64(f);
        break;
      case 1:
        x.kind = read_enum<HitKind>(f);
        break;
      case 2:
        x.s = json::read_f32(f);
        break;
      case 3:
        x.a = json::read_f32(f);
        break;
      case 4:
        x.p = json::read_f32(f);
        break;
      default:
        x.b = json::read_f64(f);
        break;
    }
  });
  return r;
}

template <class In>
Section read_section(In& in) {
  Section r;
  json::read_record(in, r, section_info, [](In& f, Section& x, std::size_t i) {
    switch (i) {
      case 0:
        x.start = json::read_f64(f);
        break;
      case 1:
        x.end = json::read_f64(f);
        break;
      case 2:
        x.level = json::read_u8(f);
        break;
      case 3:
        x.db = json::read_f32(f);
        break;
      default:
        x.kind = read_enum<SectionKind>(f);
        break;
    }
  });
  return r;
}

template <class In>
Event read_event(In& in) {
  Event r;
  json::read_record(in, r, event_info, [](In& f, Event& x, std::size_t i) {
    switch (i) {
      case 0:
        x.kind = read_enum<EventKind>(f);
        break;
      case 1:
        x.start = json::read_f64(f);
        break;
      case 2:
        x.end = json::read_f64(f);
        break;
      default:
        x.s = json::read_f32(f);
        break;
    }
  });
  return r;
}

template <class In>
Wave read_wave(In& in) {
  Wave r;
  json::read_record(in, r, wave_info, [](In& f, Wave& x, std::size_t i) {
    switch (i) {
      case 0:
        x.dt = json::read_f64(f);
        break;
      case 1:
        x.peak = json::read_u8_list(f);
        break;
      case 2:
        x.low = json::read_u8_list(f);
        break;
      case 3:
        x.mid = json::read_u8_list(f);
        break;
      default:
        x.high = json::read_u8_list(f);
        break;
    }
  });
  return r;
}

template <class T, class In, class F>
std::vector<T> list_of(In& in, F read_one) {
  return json::read_list<T>(in, read_one);
}

template <class In>
Analysis read_analysis(In& in) {
  Analysis r;
  json::read_record(in, r, analysis_info, [](In& f, Analysis& x, std::size_t i) {
    switch (i) {
      case 0:
        x.version = json::read_u32(f);
        break;
      case 1:
        x.duration = json::read_f64(f);
        break;
      case 2:
        x.sr = json::read_u32(f);
        break;
      case 3:
        x.bpm = json::read_f64(f);
        break;
      case 4:
        x.beatsPerBar = json::read_u8(f);
        break;
      case 5:
        x.tempo = list_of<TempoSeg>(f, read_tempo_seg<In>);
        break;
      case 6:
        x.beats = list_of<Beat>(f, read_beat<In>);
        break;
      case 7:
        x.hits = list_of<Hit>(f, read_hit<In>);
        break;
      case 8:
        x.sections = list_of<Section>(f, read_section<In>);
        break;
      case 9:
        x.wave = read_wave(f);
        break;
      case 10:
        x.tookMs = json::read_u64(f);
        break;
      case 11:
        x.events = list_of<Event>(f, read_event<In>);
        break;
      default:
        x.vocals = json::read_bool(f);
        break;
    }
  });
  return r;
}

}  // namespace

std::string_view analysis_expecting() { return analysis_info.expecting; }
std::string_view tempo_seg_expecting() { return tempo_seg_info.expecting; }
std::string_view beat_expecting() { return beat_info.expecting; }
std::string_view hit_expecting() { return hit_info.expecting; }
std::string_view section_expecting() { return section_info.expecting; }
std::string_view event_expecting() { return event_info.expecting; }
std::string_view wave_expecting() { return wave_info.expecting; }

std::expected<Analysis, std::string> analysis_from_text(std::string_view text) {
  return json::read_text(text, [](json::TextIn& in) { return read_analysis(in); });
}

std::expected<std::vector<TempoSeg>, std::string> tempo_seg_from_text(std::string_view text) {
  return json::read_text(
      text, [](json::TextIn& in) { return list_of<TempoSeg>(in, read_tempo_seg<json::TextIn>); });
}
std::expected<std::vector<Beat>, std::string> beat_from_text(std::string_view text) {
  return json::read_text(text, [](json::TextIn& in) { return list_of<Beat>(in, read_beat<json::TextIn>); });
}
std::expected<std::vector<Hit>, std::string> hit_from_text(std::string_view text) {
  return json::read_text(text, [](json::TextIn& in) { return list_of<Hit>(in, read_hit<json::TextIn>); });
}
std::expected<std::vector<Section>, std::string> section_from_text(std::string_view text) {
  return json::read_text(text,
                         [](json::TextIn& in) { return list_of<Section>(in, read_section<json::TextIn>); });
}
std::expected<std::vector<Event>, std::string> event_from_text(std::string_view text) {
  return json::read_text(text, [](json::TextIn& in) { return list_of<Event>(in, read_event<json::TextIn>); });
}
std::expected<Wave, std::string> wave_from_text(std::string_view text) {
  return json::read_text(text, [](json::TextIn& in) { return read_wave(in); });
}

// ---------------------------------------------------------------- writing

namespace {
template <class T, class F>
void write_list(json::ObjectWriter& w, std::string_view key, const std::vector<T>& list, F write_one) {
  std::string& out = w.key(key);
  out += '[';
  for (std::size_t i = 0; i < list.size(); ++i) {
    if (i) out += ',';
    json::ObjectWriter e(out);
    write_one(e, list[i]);
    e.close();
  }
  out += ']';
}
}  // namespace

void write_tempo_segs(json::ObjectWriter& w, const std::vector<TempoSeg>& list) {
  write_list(w, "tempo", list, [](json::ObjectWriter& e, const TempoSeg& x) {
    json::write_f64(e.key("start"), x.start);
    json::write_f64(e.key("end"), x.end);
    json::write_f64(e.key("bpm"), x.bpm);
    json::write_bool(e.key("grid"), x.grid);
    json::write_f64(e.key("residualMs"), x.residualMs);
  });
}

void write_beats(json::ObjectWriter& w, const std::vector<Beat>& list) {
  write_list(w, "beats", list, [](json::ObjectWriter& e, const Beat& x) {
    json::write_f64(e.key("t"), x.t);
    json::write_i64(e.key("bar"), x.bar);
    json::write_u64(e.key("n"), x.n);
    json::write_f32(e.key("s"), x.s);
  });
}

void write_hits(json::ObjectWriter& w, const std::vector<Hit>& list) {
  write_list(w, "hits", list, [](json::ObjectWriter& e, const Hit& x) {
    json::write_f64(e.key("t"), x.t);
    write_enum(e.key("kind"), x.kind);
    json::write_f32(e.key("s"), x.s);
    json::write_f32(e.key("a"), x.a);
    json::write_f32(e.key("p"), x.p);
    json::write_f64(e.key("b"), x.b);
  });
}

void write_sections(json::ObjectWriter& w, const std::vector<Section>& list) {
  write_list(w, "sections", list, [](json::ObjectWriter& e, const Section& x) {
    json::write_f64(e.key("start"), x.start);
    json::write_f64(e.key("end"), x.end);
    json::write_u64(e.key("level"), x.level);
    json::write_f32(e.key("db"), x.db);
    write_section_kind(e.key("kind"), x.kind);
  });
}

void write_events(json::ObjectWriter& w, const std::vector<Event>& list) {
  write_list(w, "events", list, [](json::ObjectWriter& e, const Event& x) {
    write_enum(e.key("kind"), x.kind);
    json::write_f64(e.key("start"), x.start);
    json::write_f64(e.key("end"), x.end);
    json::write_f32(e.key("s"), x.s);
  });
}

void write_wave(json::ObjectWriter& w, const Wave& wave) {
  json::ObjectWriter e(w.key("wave"));
  json::write_f64(e.key("dt"), wave.dt);
  json::write_u8_list(e.key("peak"), wave.peak);
  json::write_u8_list(e.key("low"), wave.low);
  json::write_u8_list(e.key("mid"), wave.mid);
  json::write_u8_list(e.key("high"), wave.high);
  e.close();
}

void write_analysis_json(std::string& out, const Analysis& a) {
  json::ObjectWriter w(out);
  json::write_u64(w.key("version"), a.version);
  json::write_f64(w.key("duration"), a.duration);
  json::write_u64(w.key("sr"), a.sr);
  json::write_f64(w.key("bpm"), a.bpm);
  json::write_u64(w.key("beatsPerBar"), a.beatsPerBar);
  write_tempo_segs(w, a.tempo);
  write_beats(w, a.beats);
  write_hits(w, a.hits);
  write_sections(w, a.sections);
  write_wave(w, a.wave);
  json::write_u64(w.key("tookMs"), a.tookMs);
  write_events(w, a.events);
  json::write_bool(w.key("vocals"), a.vocals);
  w.close();
}

std::string write_analysis_json(const Analysis& a) {
  std::string out;
  // The wave dominates the size: four rows of up to 4 bytes per column.
  out.reserve(256 + a.wave.peak.size() * 16 + a.hits.size() * 80 + a.beats.size() * 48);
  write_analysis_json(out, a);
  return out;
}

json::Value analysis_to_value(const Analysis& a) {
  using json::Value;
  Value tempo = Value::array();
  for (const auto& x : a.tempo) {
    tempo.push_back(Value{{"start", json::f64_value(x.start)},
                          {"end", json::f64_value(x.end)},
                          {"bpm", json::f64_value(x.bpm)},
                          {"grid", x.grid},
                          {"residualMs", json::f64_value(x.residualMs)}});
  }
  Value beats = Value::array();
  for (const auto& x : a.beats) {
    beats.push_back(
        Value{{"t", json::f64_value(x.t)}, {"bar", x.bar}, {"n", x.n}, {"s", json::f32_value(x.s)}});
  }
  Value hits = Value::array();
  for (const auto& x : a.hits) {
    hits.push_back(Value{{"t", json::f64_value(x.t)},
                         {"kind", enum_to_value(x.kind)},
                         {"s", json::f32_value(x.s)},
                         {"a", json::f32_value(x.a)},
                         {"p", json::f32_value(x.p)},
                         {"b", json::f64_value(x.b)}});
  }
  Value sections = Value::array();
  for (const auto& x : a.sections) {
    sections.push_back(Value{{"start", json::f64_value(x.start)},
                             {"end", json::f64_value(x.end)},
                             {"level", x.level},
                             {"db", json::f32_value(x.db)},
                             {"kind", section_kind_to_value(x.kind)}});
  }
  Value events = Value::array();
  for (const auto& x : a.events) {
    events.push_back(Value{{"kind", enum_to_value(x.kind)},
                           {"start", json::f64_value(x.start)},
                           {"end", json::f64_value(x.end)},
                           {"s", json::f32_value(x.s)}});
  }
  Value wave{{"dt", json::f64_value(a.wave.dt)},
             {"peak", a.wave.peak},
             {"low", a.wave.low},
             {"mid", a.wave.mid},
             {"high", a.wave.high}};
  Value v = Value::object();
  v["version"] = a.version;
  v["duration"] = json::f64_value(a.duration);
  v["sr"] = a.sr;
  v["bpm"] = json::f64_value(a.bpm);
  v["beatsPerBar"] = a.beatsPerBar;
  v["tempo"] = std::move(tempo);
  v["beats"] = std::move(beats);
  v["hits"] = std::move(hits);
  v["sections"] = std::move(sections);
  v["wave"] = std::move(wave);
  v["tookMs"] = a.tookMs;
  v["events"] = std::move(events);
  v["vocals"] = a.vocals;
  return v;
}

}  // namespace tamrix
