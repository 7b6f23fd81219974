// The ready-made pad sets in both languages.
#include <gtest/gtest.h>

#include "documents/default_pads.hpp"

using namespace tamrix;

TEST(DefaultPads, ClassicInEnglish) {
  auto pads = default_pads("classic", "en");
  ASSERT_EQ(pads.size(), 8u);
  EXPECT_EQ(pads[0].name, "Accents");
  EXPECT_TRUE(pads[0].enabled);
  // Starts at 1 because the first pad is the one that is switched on in this set.
  for (std::size_t i = 1; i < pads.size(); ++i) EXPECT_FALSE(pads[i].enabled) << i;
  EXPECT_EQ(pads[0].color, "#ff7a1a");
  EXPECT_EQ(pads[7].color, "#54a0ff");
  // Ids count from 1 and indexes from 0, so index 7 is p8.
  EXPECT_EQ(pads[7].id, "p8");
  EXPECT_EQ(pads[1].rule.source, RuleSource::kick);
  EXPECT_TRUE(pads[1].rule.pattern);
  EXPECT_FALSE(pads[1].rule.snap);  // classic drum pads follow the pattern without snapping
  EXPECT_EQ(pads[2].name, "Snare / Clap");
  EXPECT_EQ(pads[4].rule.bars, 4u);
  EXPECT_EQ(pads[6].rule.minGapMs, 90u);
  EXPECT_EQ(pads[6].rule.min, 0.8f);
}

TEST(DefaultPads, LayersForAnyOtherNameAndVietnameseUnlessEn) {
  // Preset names are matched exactly. A capital letter or a trailing space is enough to miss
  // "classic" and get the sixteen layers, with no error.
  for (const char* preset : {"layers", "", "Classic", "classic "}) {
    // None of these selects English: "EN" has the wrong case and "e" is too short. With "en-US"
    // accepted further down, the rule is that the language must start with lower-case "en".
    for (const char* lang : {"vi", "EN", "e", ""}) {
      auto pads = default_pads(preset, lang);
      ASSERT_EQ(pads.size(), 16u);
      EXPECT_EQ(pads[0].name, "Mỗi 8 ô nhịp");
      EXPECT_EQ(pads[15].name, "Bấm tay");
      for (std::size_t i = 0; i < 16; ++i) {
        // The first eight layers start switched on and the other eight off.
        EXPECT_EQ(pads[i].enabled, i < 8) << i;
        // Colours are taken by index, so the palette needs at least as many entries as there are
        // pads.
        EXPECT_EQ(pads[i].color, pad_palette[i]);
        EXPECT_EQ(pads[i].id, "p" + std::to_string(i + 1));
        EXPECT_TRUE(pads[i].targets.empty());
      }
    }
  }
  // A region suffix does not matter, since the start of the text decides.
  auto english = default_pads("layers", "en-US");
  EXPECT_EQ(english[0].name, "Every 8 bars");
  EXPECT_EQ(english[0].rule.bars, 8u);
  EXPECT_EQ(english[2].rule.grid, Grid::sixteenth);
  EXPECT_TRUE(english[2].rule.snap);
  EXPECT_EQ(english[8].rule.grid, Grid::eighth);
  EXPECT_EQ(english[10].name, "Cut / silence");
  EXPECT_EQ(english[11].rule.source, RuleSource::break_);
}

// Holds for the layers set as a whole: its pads differ in name, colour, source and grid, but share
// these values. Changing one of these defaults changes how all sixteen behave.
TEST(DefaultPads, DefaultsOfEveryPad) {
  for (const Pad& pad : default_pads("layers", "vi")) {
    EXPECT_EQ(pad.mode, PadMode::trigger);
    EXPECT_EQ(pad.flashMs, 120u);
    EXPECT_EQ(pad.floatFrom, 1.0f);
    EXPECT_EQ(pad.floatTo, 0.0f);
    EXPECT_EQ(pad.spread, Spread::turn);
    EXPECT_EQ(pad.spreadBars, 4u);
    EXPECT_FALSE(pad.all);
    EXPECT_EQ(pad.rule.every, 1u);
    EXPECT_EQ(pad.rule.levelMin, 1);
    EXPECT_EQ(pad.rule.levelMax, 5);
    EXPECT_EQ(pad.rule.max, 1.0f);
  }
}
