#pragma once
// The analysis of one song, stored as "analyses/<hash>.json" (records/analysis_json.hpp reads and
// writes it).
#include <cstdint>
#include <vector>

#include "records/enums.hpp"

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

}  // namespace tamrix
