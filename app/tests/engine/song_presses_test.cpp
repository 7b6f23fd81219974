// A song's presses in the engine: one list per pad from the shifted analysis, slots set, the
// plan rebuilt; unknown or unanalysed songs left alone.
#include <gtest/gtest.h>

#include "engine/presses.hpp"
#include "engine_fixture.hpp"

using namespace tamrix;
using namespace tamrix::engine;

namespace {

// Eight beats 0.5 s apart over 5 s, numbered by the analysis itself as bars 10 and 11; kicks on
// beats 1, 3 and 6.
std::shared_ptr<const Analysis> small_analysis() {
  auto a = std::make_shared<Analysis>();
  a->duration = 5.0;
  a->beatsPerBar = 4;
  for (int i = 0; i < 8; ++i) {
    // Beats 0 to 3 get bar 10 and beats 4 to 7 bar 11, with the beat in the bar counted from 1.
    // Starting at 10 lets the tests tell these numbers from ones counted afresh from 0.
    a->beats.push_back(Beat{0.5 * i, 10 + i / 4, static_cast<std::uint8_t>(i % 4 + 1), 0.9f});
  }
  // The last field is the hit's position in beats: 0.5, 1.5 and 3.0 s at 0.5 s a beat give 1, 3
  // and 6.
  for (double t : {0.5, 1.5, 3.0}) a->hits.push_back(Hit{t, HitKind::kick, 0.7f, 0.0f, 0.0f, t / 0.5});
  return a;
}

Pad pad_of(std::string id, RuleSource source, Spread spread = Spread::turn, bool enabled = true) {
  Pad pad;
  pad.id = std::move(id);
  pad.rule.source = source;
  pad.spread = spread;
  pad.spreadBars = 1;
  pad.enabled = enabled;
  return pad;
}

const std::string kSongHash = "0123456789abcdef";

// Replaces a song already stored under the hash and leaves its presses empty until a rebuild. The
// analysis may be null, which stands for a song not analysed yet.
void put_song(EngineFixture& f, std::vector<Pad> pads, std::shared_ptr<const Analysis> analysis,
              std::int32_t shift = 0) {
  SongEntry entry;
  entry.doc.hash = kSongHash;
  entry.doc.pads = std::move(pads);
  entry.doc.downbeatShift = shift;
  entry.analysis = std::move(analysis);
  f.engine->songs.with(
      [&](SongTable& songs) { songs.insert_or_assign(*SongHash::parse(kSongHash), std::move(entry)); });
}

// The table is copied but the lists are shared pointers, so a test can compare them by identity as
// well as by content.
std::vector<PressList> presses_of(EngineFixture& f) {
  return f.engine->songs.copy().at(*SongHash::parse(kSongHash)).presses;
}

}  // namespace

TEST(SongPresses, OneListPerPadWithSlotsAndANewPlan) {
  EngineFixture f;
  put_song(f,
           {pad_of("p1", RuleSource::kick, Spread::strength),
            pad_of("p2", RuleSource::kick, Spread::turn, false), pad_of("p3", RuleSource::bar, Spread::bars)},
           small_analysis());
  f.engine->state_dirty.store(false);
  const auto generation = f.engine->plan_gen.load();
  rebuild_presses(*f.engine, kSongHash);

  const auto lists = presses_of(f);
  ASSERT_EQ(lists.size(), 3u);
  // The disabled pad keeps an empty list, so that list i still belongs to pad i. Without a shift
  // the bar presses carry the analysis's own bar numbers, 10 and 11. The long decimals are 0.7f
  // widened to a double.
  EXPECT_EQ(presses_to_value(lists).dump(),
            R"([[{"manual":false,"s":0.699999988079071,"t":0.5,"ti":500},)"
            R"({"manual":false,"s":0.699999988079071,"t":1.5,"ti":500},)"
            R"({"manual":false,"s":0.699999988079071,"t":3.0,"ti":500}],)"
            R"([],)"
            R"([{"manual":false,"s":1.0,"t":0.0,"ti":10},{"manual":false,"s":1.0,"t":2.0,"ti":11}]])");
  // Only growth is asked for, so a rebuild may raise the generation by more than one.
  EXPECT_GT(f.engine->plan_gen.load(), generation);
  EXPECT_TRUE(f.engine->state_dirty.load());
}

TEST(SongPresses, DownbeatShiftRenumbersTheBarsTheRulesSee) {
  EngineFixture f;
  // Shift 1: beat 1 starts bar 0, beat 5 bar 1, beat 0 is the last beat of bar -1.
  put_song(f, {pad_of("p1", RuleSource::bar, Spread::bars), pad_of("p2", RuleSource::kick, Spread::beat)},
           small_analysis(), 1);
  rebuild_presses(*f.engine, kSongHash);
  auto lists = presses_of(f);
  ASSERT_EQ(lists.size(), 2u);
  // A nonzero shift counts bars from 0 and drops the analysis's 10 and 11. Beats 1 and 5 start the
  // bars, at 0.5 and 2.5 s; beat 0 starts none and gets no press.
  EXPECT_EQ(presses_to_value({lists[0]}).dump(),
            R"([[{"manual":false,"s":1.0,"t":0.5,"ti":0},{"manual":false,"s":1.0,"t":2.5,"ti":1}]])");
  // Kicks at beats 1, 3 and 6: beats 0, 2 and 1 of their shifted bars.
  std::vector<std::uint32_t> slots;
  for (const Press& p : *lists[1]) slots.push_back(p.slot);
  EXPECT_EQ(slots, (std::vector<std::uint32_t>{0, 2, 1}));

  // Shift -2: beat 0 is the third beat of bar 0, bar 1 starts at beat 2.
  f.engine->songs.with(
      [](SongTable& songs) { songs.at(*SongHash::parse(kSongHash)).doc.downbeatShift = -2; });
  // With two beats added, beat 2 opens bar 1 (1.0 s) and beat 6 opens bar 2 (3.0 s). Bar 0 would
  // have begun before the first beat, so it has no press.
  rebuild_presses(*f.engine, kSongHash);
  lists = presses_of(f);
  EXPECT_EQ(presses_to_value({lists[0]}).dump(),
            R"([[{"manual":false,"s":1.0,"t":1.0,"ti":1},{"manual":false,"s":1.0,"t":3.0,"ti":2}]])");
}

TEST(SongPresses, ListsFollowThePadCount) {
  EngineFixture f;
  put_song(f, {pad_of("p1", RuleSource::kick), pad_of("p2", RuleSource::bar), pad_of("p3", RuleSource::kick)},
           small_analysis());
  rebuild_presses(*f.engine, kSongHash);
  EXPECT_EQ(presses_of(f).size(), 3u);
  // The stored lists still number three here, so a rebuild that only overwrote lists by index
  // would leave a stale one behind.
  f.engine->songs.with([](SongTable& songs) { songs.at(*SongHash::parse(kSongHash)).doc.pads.pop_back(); });
  rebuild_presses(*f.engine, kSongHash);
  EXPECT_EQ(presses_of(f).size(), 2u);
}

TEST(SongPresses, UnknownOrUnanalysedSongsAreLeftAlone) {
  EngineFixture f;
  put_song(f, {pad_of("p1", RuleSource::kick)}, nullptr);
  // A list that no rule would produce, so that any recomputation would show.
  const auto kept = std::make_shared<const std::vector<Press>>(std::vector<Press>{{1.0, 0.5f, 3, true}});
  f.engine->songs.with([&](SongTable& songs) { songs.at(*SongHash::parse(kSongHash)).presses = {kept}; });
  f.engine->state_dirty.store(false);
  const auto generation = f.engine->plan_gen.load();

  rebuild_presses(*f.engine, kSongHash);
  // A well-formed hash that is not in the table, so the lookup is what fails, not the parsing.
  rebuild_presses(*f.engine, "fedcba9876543210");
  const auto lists = presses_of(f);
  ASSERT_EQ(lists.size(), 1u);
  // Compares pointers: even an equal list put in its place would fail.
  EXPECT_EQ(lists[0], kept);
  EXPECT_EQ(f.engine->plan_gen.load(), generation);
  EXPECT_FALSE(f.engine->state_dirty.load());
}

TEST(SongPresses, ReadersKeepTheirListsAcrossARecomputation) {
  EngineFixture f;
  put_song(f, {pad_of("p1", RuleSource::kick)}, small_analysis());
  rebuild_presses(*f.engine, kSongHash);
  // Holds the list the way a reader does while the song is edited.
  const PressList held = presses_of(f).at(0);
  f.engine->songs.with(
      [](SongTable& songs) { songs.at(*SongHash::parse(kSongHash)).doc.pads[0].rule.added = {4.0}; });
  rebuild_presses(*f.engine, kSongHash);
  // The added press at 4.0 joins the three kicks in a new list. Had the rebuild appended to the
  // shared one, the held list would have grown to four as well.
  EXPECT_EQ(held->size(), 3u);
  EXPECT_EQ(presses_of(f).at(0)->size(), 4u);
}
