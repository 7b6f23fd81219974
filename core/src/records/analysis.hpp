#pragma once
// The analysis of one song, stored as "analyses/<hash>.json".
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "records/enums.hpp"
#include "json/json.hpp"

namespace tamrix {

inline constexpr std::uint32_t analysis_version = 4;

struct TempoSeg {
  double start = 0.0;  // seconds
  double end = 0.0;    // seconds
  double bpm = 0.0;
  bool grid = false;        // beats on a fitted regular grid
  double residualMs = 0.0;  // residual of the beat fit
  bool operator==(const TempoSeg&) const = default;
};

struct Beat {
  double t = 0.0;        // seconds
  std::int32_t bar = 0;  // bar number
  std::uint8_t n = 0;    // beat in bar from 1 (1 is the downbeat)
  float s = 0.0f;        // strength 0..1
  bool operator==(const Beat&) const = default;
};

struct Hit {
  double t = 0.0;  // seconds
  HitKind kind = HitKind::kick;
  float s = 0.0f;  // strength as detected
  float a = 0.0f;  // accent score 0..1
  float p = 0.0f;  // strength relative to the strong hits of its kind around it
  double b = 0.0;  // position in beats
  bool operator==(const Hit&) const = default;
};

struct Section {
  double start = 0.0;
  double end = 0.0;
  std::uint8_t level = 1;  // loudness level 1..5
  float db = 0.0f;
  SectionKind kind = SectionKind::intro;
  bool operator==(const Section&) const = default;
};

struct Event {
  EventKind kind = EventKind::build;
  double start = 0.0;
  double end = 0.0;
  float s = 0.0f;
  bool operator==(const Event&) const = default;
};

struct Wave {
  double dt = 0.01;  // seconds per column
  std::vector<std::uint8_t> peak;
  std::vector<std::uint8_t> low;   // 30..250 Hz
  std::vector<std::uint8_t> mid;   // 250..4000 Hz
  std::vector<std::uint8_t> high;  // 4000..16000 Hz
  bool operator==(const Wave&) const = default;
};

struct Analysis {
  std::uint32_t version = analysis_version;
  double duration = 0.0;
  std::uint32_t sr = 0;
  double bpm = 0.0;
  std::uint8_t beatsPerBar = 4;
  std::vector<TempoSeg> tempo;
  std::vector<Beat> beats;
  std::vector<Hit> hits;
  std::vector<Section> sections;
  Wave wave;
  std::uint64_t tookMs = 0;
  std::vector<Event> events;  // may be absent in a file: empty
  bool vocals = false;        // may be absent in a file: false
  bool operator==(const Analysis&) const = default;
};

// Reads an analysis file's content; every key is required except `events` and `vocals`.
std::expected<Analysis, std::string> analysis_from_text(std::string_view text);
// Whole-text readers of the lists (each reads a JSON array), and of the wave object.
std::expected<std::vector<TempoSeg>, std::string> tempo_seg_from_text(std::string_view text);
std::expected<std::vector<Beat>, std::string> beat_from_text(std::string_view text);
std::expected<std::vector<Hit>, std::string> hit_from_text(std::string_view text);
std::expected<std::vector<Section>, std::string> section_from_text(std::string_view text);
std::expected<std::vector<Event>, std::string> event_from_text(std::string_view text);
std::expected<Wave, std::string> wave_from_text(std::string_view text);

std::string_view analysis_expecting();
std::string_view tempo_seg_expecting();
std::string_view beat_expecting();
std::string_view hit_expecting();
std::string_view section_expecting();
std::string_view event_expecting();
std::string_view wave_expecting();

// The file text: one compact object, keys in declaration order. save_analysis writes this.
void write_analysis_json(std::string& out, const Analysis& a);
std::string write_analysis_json(const Analysis& a);
// List writers: each writes its member (",", key, ":", array or object) into the open object.
void write_tempo_segs(json::ObjectWriter& w, const std::vector<TempoSeg>& list);
void write_beats(json::ObjectWriter& w, const std::vector<Beat>& list);
void write_hits(json::ObjectWriter& w, const std::vector<Hit>& list);
void write_sections(json::ObjectWriter& w, const std::vector<Section>& list);
void write_events(json::ObjectWriter& w, const std::vector<Event>& list);
void write_wave(json::ObjectWriter& w, const Wave& wave);

// The analysis as a JSON value (keys in byte order, 32-bit floats widened, non-finite as null).
json::Value analysis_to_value(const Analysis& a);

}  // namespace tamrix
