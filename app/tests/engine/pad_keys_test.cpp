// Target ids and MIDI keys: allocation from the pool, memory in the settings,
// stability across restarts.
#include <gtest/gtest.h>

#include <set>

#include "documents/default_pads.hpp"
#include "documents/midi_key.hpp"
#include "engine/pad_keys.hpp"
#include "engine_fixture.hpp"
#include "storage/data_dir.hpp"
#include "storage/files.hpp"

namespace fs = std::filesystem;
using namespace tamrix;
using namespace tamrix::engine;

namespace {
constexpr const char* hash = "0123456789abcdef";

Target target_with(std::string id, std::string key) {
  Target t;
  t.id = std::move(id);
  t.kind = TargetKind::res;
  t.key = std::move(key);
  return t;
}
}  // namespace

TEST(PadKeys, PoolOrderFromAnEmptyMap) {
  EngineFixture f;
  // The pool starts at channel 16 note 36 and counts upward, so two new targets get 36 and 37.
  // Each key is stored under song hash, pad id and target id, joined with slashes.
  EXPECT_EQ(remember_pad_keys(*f.engine, hash, "p1", "t1"), "n:16:36");
  EXPECT_EQ(remember_pad_keys(*f.engine, hash, "p1", "t2"), "n:16:37");
  EXPECT_EQ(f.engine->settings.copy().keys.at("0123456789abcdef/p1/t1"), "n:16:36");
  // Fill up to channel 16 note 127; the next is channel 15 note 0.
  f.engine->settings.with([](Settings& s) {
    // Notes 36 and 37 went to the two calls above, so 38 to 127 closes the channel. The entries
    // sit under another song's path: a key counts as taken wherever in the map it is stored.
    for (int n = 38; n <= 127; ++n) s.keys["other/p/" + std::to_string(n)] = format_midi_key(16, n);
  });
  EXPECT_EQ(remember_pad_keys(*f.engine, hash, "p2", "t1"), "n:15:0");
}

TEST(PadKeys, SameTargetSameKeySavedOnce) {
  EngineFixture f;
  const auto settings_file = storage::settings_path(f.dir.path());
  const std::string first = remember_pad_keys(*f.engine, hash, "p1", "t1");
  // Without this check the last expectation would also hold if the first call had never saved
  // anything.
  ASSERT_TRUE(fs::exists(settings_file));
  fs::remove(settings_file);
  EXPECT_EQ(remember_pad_keys(*f.engine, hash, "p1", "t1"), first);
  EXPECT_FALSE(fs::exists(settings_file));  // nothing new, nothing saved
}

TEST(PadKeys, InvalidRememberedValueBlocksNothingAndIsGivenBack) {
  EngineFixture f;
  // The text starts like channel 16 note 36 but is no valid key. Its own target gets it back
  // unchanged, yet it does not reserve the note, so t2 still receives n:16:36.
  f.engine->settings.with([](Settings& s) { s.keys["0123456789abcdef/p1/t1"] = "n:16:36:junk?"; });
  f.engine->settings.with([](Settings& s) { s.keys["x/y/z"] = "garbage"; });
  EXPECT_EQ(remember_pad_keys(*f.engine, hash, "p1", "t1"), "n:16:36:junk?");
  EXPECT_EQ(remember_pad_keys(*f.engine, hash, "p1", "t2"), "n:16:36");
}

TEST(PadKeys, FullPoolGivesTheFallbackWithoutRemembering) {
  EngineFixture f;
  f.engine->settings.with([](Settings& s) {
    // Both ends of the pool are inclusive. One entry for each candidate leaves nothing free for a
    // new target.
    for (unsigned i = midi_pool_first; i <= midi_pool_last; ++i)
      s.keys["full/" + std::to_string(i)] = midi_pool_candidate(i);
  });
  const auto before = f.engine->settings.copy().keys;
  EXPECT_EQ(remember_pad_keys(*f.engine, hash, "p1", "t1"), "n:16:0");
  EXPECT_EQ(f.engine->settings.copy().keys, before);
}

TEST(PadKeys, CollectCompletesIdsAndKeys) {
  EngineFixture f;
  SongDoc doc;
  doc.hash = hash;
  Pad pad;
  pad.id = "p7";
  // The first target has its own id and key, the second has neither, and the third has a key with
  // channel 0. Missing ids follow the position in the list, so the second and third become t2 and
  // t3 even though the first is called "a".
  pad.targets = {target_with("a", "n:1:60"), target_with("", ""), target_with("", "n:0:1")};
  Swap kept;
  kept.id = "s1";
  Swap second;  // no id: becomes "w2"
  second.targets = {target_with("", "")};
  Swap empty_swap;
  pad.swaps = {kept, second, empty_swap};
  // A pad with no targets at all is given one of kind midi, with the id t1 and a remembered key.
  Pad bare;
  bare.id = "p8";
  doc.pads = {pad, bare};

  collect_pad_keys(*f.engine, doc);
  const Pad& p = doc.pads[0];
  EXPECT_EQ(p.targets[0].id, "a");
  EXPECT_EQ(p.targets[0].key, "n:1:60");  // valid key kept
  EXPECT_EQ(p.targets[1].id, "t2");
  EXPECT_EQ(p.targets[2].id, "t3");
  EXPECT_TRUE(parse_midi_key(p.targets[1].key));
  EXPECT_TRUE(parse_midi_key(p.targets[2].key));
  EXPECT_EQ(p.swaps[0].id, "s1");
  EXPECT_EQ(p.swaps[1].id, "w2");
  EXPECT_EQ(p.swaps[1].targets[0].id, "t1");
  EXPECT_TRUE(p.swaps[2].targets.empty());
  EXPECT_EQ(p.swaps[2].id, "w3");
  const auto keys = f.engine->settings.copy().keys;
  EXPECT_EQ(keys.count("0123456789abcdef/p7/a"), 0u);  // no entry for a target with its own key
  // A target inside a swap has the swap's id as an extra path part, so t1 of w2 cannot clash with
  // a t1 of the pad itself.
  EXPECT_EQ(keys.at("0123456789abcdef/p7/w2/t1"), p.swaps[1].targets[0].key);
  ASSERT_EQ(doc.pads[1].targets.size(), 1u);
  EXPECT_EQ(doc.pads[1].targets[0].id, "t1");
  EXPECT_EQ(doc.pads[1].targets[0].kind.text(), "midi");
  EXPECT_EQ(keys.at("0123456789abcdef/p8/t1"), doc.pads[1].targets[0].key);
}

TEST(PadKeys, StableAcrossRestartsAndDistinctWithinASong) {
  EngineFixture f;
  // Each call builds the pads anew, so keys written into one document by an earlier pass cannot
  // leak into the next.
  auto make_doc = [] {
    SongDoc doc;
    doc.hash = hash;
    doc.pads = default_pads("layers", "vi");
    return doc;
  };
  SongDoc first = make_doc();
  collect_pad_keys(*f.engine, first);
  std::set<std::string> keys;
  for (const Pad& pad : first.pads) keys.insert(pad.targets.at(0).key);
  EXPECT_EQ(keys.size(), first.pads.size());

  f.restart();  // settings read back from "settings.json"
  SongDoc again = make_doc();
  collect_pad_keys(*f.engine, again);
  for (std::size_t i = 0; i < first.pads.size(); ++i)
    EXPECT_EQ(again.pads[i].targets[0].key, first.pads[i].targets[0].key);

  SongDoc other = make_doc();
  // Another hash means other paths, so nothing remembered matches and new keys are drawn. The
  // first song's keys stay reserved in the settings, hence no overlap.
  other.hash = "fedcba9876543210";
  collect_pad_keys(*f.engine, other);
  for (const Pad& pad : other.pads) EXPECT_EQ(keys.count(pad.targets[0].key), 0u) << pad.targets[0].key;
}

TEST(PadKeys, ConcurrentAllocationsNeverCollide) {
  EngineFixture f;
  std::vector<std::string> got(200);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&, t] {
      // Thread t takes the indexes t, t+4, t+8 and so on. No element of the vector is written by
      // two threads, so the results need no lock. Channel 16 offers 92 notes from 36 up, so 200
      // requests also cross into channel 15.
      for (int i = t; i < 200; i += 4)
        got[i] = remember_pad_keys(*f.engine, hash, "p1", "t" + std::to_string(i));
    });
  for (auto& th : threads) th.join();
  EXPECT_EQ(std::set<std::string>(got.begin(), got.end()).size(), 200u);
}
