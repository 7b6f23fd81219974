/*
 * Turns one of two fixed lists of pad specs into complete pads. Small helpers fill the spec fields
 * that a family of pads shares, and default_pads copies each spec into a rule and passes it on
 * with its index. That index decides both the id and the colour, so inserting or moving a row
 * renumbers and recolours the pads after it.
 */
#include "documents/default_pads.hpp"
#include "documents/song_doc_json.hpp"

namespace tamrix {

namespace {

// The first five members have no default and are given by position in the rows and helpers, so
// their order must not change. The names are views onto string literals; a spec built from a
// temporary string would dangle.
struct PadSpec {
  std::string_view vietnamese;
  std::string_view english;
  RuleSource source;
  float min;
  bool enabled;
  std::uint32_t bars = 4;
  std::uint32_t minGapMs = 0;
  bool pattern = false;
  bool snap = false;
  Grid grid = Grid::any;
};

// Pattern-following drum pads: only the repeating groove, on the sixteenth grid.
PadSpec groove(std::string_view vi, std::string_view en, RuleSource source, bool snap, Grid grid, float min,
               bool enabled) {
  // The bar count and the minimum gap stay at 4 and 0. Snap and grid come from the row: the kick
  // snaps in the layers set but not in the classic one, and the off-beat pad passes the eighth
  // grid.
  PadSpec spec{vi, en, source, min, enabled};
  spec.pattern = true;
  spec.snap = snap;
  spec.grid = grid;
  return spec;
}

// Only the gap, in milliseconds, departs from the defaults: the accents rows pass 120, the bass
// row 60.
PadSpec gapped(std::string_view vi, std::string_view en, RuleSource source, float min, std::uint32_t gap,
               bool enabled) {
  PadSpec spec{vi, en, source, min, enabled};
  spec.minGapMs = gap;
  return spec;
}

// The source and the 0.5 minimum are fixed here, so the rows differ in bars alone: 8 in the layers
// set, 4 in the classic one.
PadSpec phrase(std::string_view vi, std::string_view en, std::uint32_t bars, bool enabled) {
  PadSpec spec{vi, en, RuleSource::phrase, 0.5f, enabled};
  spec.bars = bars;
  return spec;
}

// The first eight rows start enabled and the last eight disabled. With 16 rows and 16 palette
// colours, no colour repeats within the set.
std::vector<PadSpec> layers_set() {
  return {
      phrase("Mỗi 8 ô nhịp", "Every 8 bars", 8, true),
      {"Phách 1", "Beat 1", RuleSource::bar, 0.5f, true},
      groove("Kick", "Kick", RuleSource::kick, true, Grid::sixteenth, 0.45f, true),
      groove("Snare", "Snare", RuleSource::snareonly, true, Grid::sixteenth, 0.45f, true),
      groove("Clap", "Clap", RuleSource::clap, true, Grid::sixteenth, 0.45f, true),
      groove("Hi-hat", "Hi-hat", RuleSource::hat, true, Grid::sixteenth, 0.45f, true),
      gapped("Nhấn mạnh", "Accents", RuleSource::accent, 0.45f, 120, true),
      {"Drop", "Drop", RuleSource::drop, 0.5f, true},
      groove("Lệch phách", "Off-beat", RuleSource::offbeat, true, Grid::eighth, 0.3f, false),
      {"Build-up", "Build-up", RuleSource::build, 0.0f, false},
      {"Cut / Im lặng", "Cut / silence", RuleSource::cut, 0.0f, false},
      {"Breakdown", "Breakdown", RuleSource::break_, 0.5f, false},
      {"Fill", "Fill", RuleSource::fill, 0.2f, false},
      gapped("Bass", "Bass", RuleSource::bass, 0.2f, 60, false),
      gapped("Giọng hát", "Vocals", RuleSource::vocal, 0.3f, 150, false),
      {"Bấm tay", "By hand", RuleSource::manual, 0.5f, false},
  };
}

// Only the accents pad starts enabled. The snare row uses the source snare, where the layers set
// has separate rows for snareonly and clap.
std::vector<PadSpec> classic_set() {
  return {
      gapped("Nhấn mạnh", "Accents", RuleSource::accent, 0.45f, 120, true),
      groove("Kick", "Kick", RuleSource::kick, false, Grid::sixteenth, 0.45f, false),
      groove("Snare / Clap", "Snare / Clap", RuleSource::snare, false, Grid::sixteenth, 0.45f, false),
      {"Phách 1", "Beat 1", RuleSource::bar, 0.5f, false},
      phrase("Mỗi 4 ô nhịp", "Every 4 bars", 4, false),
      {"Drop", "Drop", RuleSource::drop, 0.5f, false},
      gapped("Nhịp nhấn", "Main hits", RuleSource::hit, 0.8f, 90, false),
      {"Bấm tay", "By hand", RuleSource::manual, 0.5f, false},
  };
}

}  // namespace

// The test is case sensitive and looks at two characters only: "en" and "en-US" pass, while "EN",
// "e" and an empty text lead to Vietnamese names.
bool english_names(std::string_view lang) { return lang.size() >= 2 && lang.substr(0, 2) == "en"; }

Pad default_pad(bool english, std::size_t position, std::string_view vietnamese_name,
                std::string_view english_name, PadRule rule, bool enabled) {
  Pad pad;
  // Position 0 gives "p1". reload_song gives pads that arrive without an id the same form, so the
  // two must stay in step.
  pad.id = "p" + std::to_string(position + 1);
  pad.name = std::string(english ? english_name : vietnamese_name);
  // The remainder keeps the index inside the palette: position 16 would take the first colour
  // again.
  pad.color = std::string(pad_palette[position % pad_palette.size()]);
  pad.enabled = enabled;
  pad.rule = std::move(rule);
  pad.mode = PadMode::trigger;
  pad.flashMs = 120;
  pad.holdBeats = 0.0f;
  pad.floatFrom = 1.0f;
  pad.floatTo = 0.0f;
  pad.all = false;
  pad.spread = Spread::turn;
  pad.spreadBars = 4;
  return pad;
}

std::vector<Pad> default_pads(std::string_view preset, std::string_view lang) {
  const bool english = english_names(lang);
  const std::vector<PadSpec> specs = preset == "classic" ? classic_set() : layers_set();
  std::vector<Pad> pads;
  pads.reserve(specs.size());
  for (std::size_t i = 0; i < specs.size(); ++i) {
    const PadSpec& spec = specs[i];
    PadRule rule;  // every key not set below keeps its default
    rule.source = spec.source;
    rule.min = spec.min;
    rule.bars = spec.bars;
    rule.minGapMs = spec.minGapMs;
    rule.pattern = spec.pattern;
    rule.snap = spec.snap;
    rule.grid = spec.grid;
    // default_pad copies the chosen name into a string of its own, so the pads stay valid after
    // the specs are gone.
    pads.push_back(default_pad(english, i, spec.vietnamese, spec.english, std::move(rule), spec.enabled));
  }
  return pads;
}

}  // namespace tamrix
