#pragma once
// A song's document: tempo settings and its pads (rule, targets, swaps), stored as "songs/<hash>.json".
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "documents/target.hpp"
#include "records/enums.hpp"
#include "json/json.hpp"
#include "records/pad_rule.hpp"

namespace tamrix {

// A timed change of a pad's targets.
struct Swap {
  std::string id;
  double from = 0.0;            // span start, inclusive, song seconds
  double to = 0.0;              // span end, exclusive
  std::vector<double> at;       // single press times; when not empty the span is not used
  std::vector<Target> targets;  // empty: the swap never applies
  bool operator==(const Swap&) const = default;
};

struct Pad {
  std::string id;
  std::string name;
  std::string color = "#ff7a1a";
  bool enabled = true;
  PadRule rule;
  PadMode mode = PadMode::trigger;
  std::uint32_t flashMs = 120;  // hold time, ms
  float holdBeats = 0.0f;       // hold time in beats when above 0
  float floatFrom = 1.0f;       // float mode start, fraction of the output's range
  float floatTo = 0.0f;
  std::vector<Target> targets;
  bool all = false;  // every press to all targets
  std::vector<Swap> swaps;
  Spread spread = Spread::turn;
  std::uint32_t spreadBars = 4;
  bool operator==(const Pad&) const = default;
};

struct SongDoc {
  std::string hash;
  std::string name;
  double duration = 0.0;      // seconds
  std::optional<double> bpm;  // not set: the analysis finds the tempo
  std::uint8_t beatsPerBar = 4;
  std::int32_t downbeatShift = 0;
  std::vector<Pad> pads;
  std::string path;     // the audio file
  std::string file;     // last pads exchange file (user interface only)
  std::string fileSig;  // user interface's fingerprint of that moment
  bool operator==(const SongDoc&) const = default;
};

std::size_t swap_field_index(std::string_view key);
std::size_t pad_field_index(std::string_view key);
std::size_t song_doc_field_index(std::string_view key);
std::string_view swap_expecting();
std::string_view pad_expecting();
std::string_view song_doc_expecting();

// Reads the document file at `path`; nothing when the file cannot be read or its text is not a
// document (no message).
std::optional<SongDoc> song_doc_from_text(const std::filesystem::path& path);
// Reads a document from JSON text, with the reader's positioned error.
std::expected<SongDoc, std::string> song_doc_from_json(std::string_view text);
// Reads a document from a JSON value taken over (the pads exchange file).
std::expected<SongDoc, std::string> song_doc_from_value(json::Value value);
// Reads a document from a JSON value that stays untouched (command arguments).
std::expected<SongDoc, std::string> song_doc_from_value_ref(const json::Value& value);

std::expected<std::vector<Pad>, std::string> pads_from_value(json::Value value);
std::expected<Pad, std::string> pad_from_value(json::Value value);
std::expected<Pad, std::string> read_pad_value(const json::Value& value);
std::expected<std::vector<Pad>, std::string> pad_from_text(std::string_view text);  // a JSON array of pads
std::expected<std::vector<Swap>, std::string> swap_from_text(std::string_view text);
std::expected<std::vector<Swap>, std::string> swap_from_value(json::Value value);
std::expected<std::vector<Swap>, std::string> swap_from_value_ref(const json::Value& value);

// Compact text, keys in declaration order.
void write_pad(std::string& out, const Pad& pad);
void write_song_doc_json(std::string& out, const SongDoc& doc);
std::string write_song_doc_json(const SongDoc& doc);
// The document as a JSON value, made by reading its compact text back (keys in byte order, 32-bit
// floats in their short form); null if that fails.
json::Value song_doc_to_value(const SongDoc& doc);
// Pads as a JSON value: keys in byte order, 32-bit floats widened to 64 bits; null on failure.
json::Value pads_to_value(const std::vector<Pad>& pads);

// Reader machinery.
template <class In>
std::vector<Swap> read_swaps(In& in);
template <class In>
Pad read_pad(In& in);
template <class In>
SongDoc read_song_doc(In& in);

}  // namespace tamrix
