// MIDI key texts and the pool of new keys.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "documents/midi_key.hpp"

using namespace tamrix;

TEST(MidiKey, ParsesOnlyTheKeyForm) {
  struct Case {
    const char* text;
    std::optional<MidiKey> expected;
  };
  // Channels run from 1 to 16 and notes from 0 to 127. One plus sign and leading zeros are
  // accepted, a minus is refused even in -0, and text after a third colon is ignored. The note 256
  // case catches a number cut to eight bits before its range check, which would pass as note 0.
  const Case cases[] = {
      {"n:1:60", MidiKey{1, 60}},
      {"n:16:127", MidiKey{16, 127}},
      {"n:+3:007", MidiKey{3, 7}},
      {"n:16:0", MidiKey{16, 0}},
      {"n:1:60:whatever", MidiKey{1, 60}},
      {"n:1:60:", MidiKey{1, 60}},
      {"n:0000000000016:0000000000127", MidiKey{16, 127}},
      {"n:0:60", std::nullopt},
      {"n:17:60", std::nullopt},
      {"n:1:128", std::nullopt},
      {"n:1:256", std::nullopt},
      {"n:256:1", std::nullopt},
      {"N:1:60", std::nullopt},
      {"n:1", std::nullopt},
      {"n:1:", std::nullopt},
      {"n::60", std::nullopt},
      {"n:-1:60", std::nullopt},
      {"n:1:-0", std::nullopt},
      {"n:1: 60", std::nullopt},
      {"n:1 :60", std::nullopt},
      {"n:++1:60", std::nullopt},
      {"n:+:60", std::nullopt},
      {"nn:1:60", std::nullopt},
      {" n:1:60", std::nullopt},
      {"", std::nullopt},
      {"n", std::nullopt},
      {"n:99999999999999999999:1", std::nullopt},
      {"n:1:6\xc2\xb2", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_midi_key(c.text), c.expected) << c.text;
}

// The index counts notes upward and channels downward: 128 gives channel 16 - 128 / 128 = 15 and
// note 128 % 128 = 0. Index 2048 would need channel 0, so it yields n:1:0 instead.
TEST(MidiKey, PoolOrderAndEnds) {
  EXPECT_EQ(midi_pool_candidate(36), "n:16:36");
  EXPECT_EQ(midi_pool_candidate(127), "n:16:127");
  EXPECT_EQ(midi_pool_candidate(128), "n:15:0");
  EXPECT_EQ(midi_pool_candidate(2047), "n:1:127");
  EXPECT_EQ(midi_pool_candidate(2048), "n:1:0");
  EXPECT_EQ(midi_pool_fallback(), "n:16:0");

  std::set<std::string> all;
  for (unsigned i = midi_pool_first; i <= midi_pool_last; ++i) {
    ASSERT_TRUE(parse_midi_key(midi_pool_candidate(i))) << i;
    all.insert(midi_pool_candidate(i));
  }
  EXPECT_EQ(all.size(), 2012u);  // 2048 repeats channel 1 note 0

  std::set<std::string> used{"n:16:36", "n:16:38"};
  // The search fills the gap at 37 instead of going on after the highest used note.
  EXPECT_EQ(first_free_midi_key([&](const std::string& k) { return used.count(k) > 0; }), "n:16:37");
  // A full pool gives nothing, not the fallback key.
  EXPECT_EQ(first_free_midi_key([&](const std::string& k) { return all.count(k) > 0; }), std::nullopt);
}
