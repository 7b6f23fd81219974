#pragma once
// Reading and writing an analysis as JSON.
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "records/analysis.hpp"
#include "json/json.hpp"

namespace tamrix {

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
