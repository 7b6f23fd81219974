// Through the test driver: a song whose analysis is already stored shows each pad's presses as
// soon as it is registered (at start-up or by open_files) and right after save_song.
#include "documents/song_doc.hpp"
#include "driver_process.hpp"
#include "records/analysis.hpp"
#include "records/song_hash.hpp"
#include "storage/data_dir.hpp"
#include "storage/record_files.hpp"

namespace tamrix::test {
namespace {

// Sixteen beats 0.5 s apart (four bars), kicks on three of them and a snare; no wave.
Analysis stored_analysis() {
  Analysis a;
  a.duration = 8.0;
  a.sr = 22050;
  a.bpm = 120.0;
  a.beatsPerBar = 4;
  for (int i = 0; i < 16; ++i) {
    a.beats.push_back(Beat{0.5 * i, i / 4, static_cast<std::uint8_t>(i % 4 + 1), 0.9f});
  }
  a.hits = {Hit{1.0, HitKind::kick, 0.8f, 0.0f, 0.0f, 2.0}, Hit{2.5, HitKind::snare, 0.9f, 0.0f, 0.0f, 5.0},
            Hit{4.0, HitKind::kick, 0.6f, 0.0f, 0.0f, 8.0}, Hit{6.5, HitKind::kick, 0.4f, 0.0f, 0.0f, 13.0}};
  return a;
}

Pad pad_of(std::string id, RuleSource source, Spread spread) {
  Pad pad;
  pad.id = std::move(id);
  pad.name = pad.id;
  pad.rule.source = source;
  pad.spread = spread;
  pad.spreadBars = 1;
  return pad;
}

// The audio file, its stored analysis and (when `pads` is given) its stored document.
std::string prepare_song(const fs::path& data, const fs::path& audio, int seed,
                         const std::vector<Pad>* pads) {
  write_wav(audio, 0.5, seed);
  const std::string hash = song_hash(read_text(audio));
  fs::create_directories(data / "analyses");
  fs::create_directories(data / "songs");
  EXPECT_TRUE(
      storage::save_analysis(storage::analysis_path(data, *SongHash::parse(hash)), stored_analysis()));
  if (pads != nullptr) {
    SongDoc doc;
    doc.hash = hash;
    doc.name = "Stored";
    doc.duration = 8.0;
    doc.path = audio.string();
    doc.pads = *pads;
    EXPECT_TRUE(storage::save_song_doc(storage::song_path(data, *SongHash::parse(hash)), doc));
  }
  return hash;
}

Json press(double t, double s, std::uint32_t slot) {
  return Json{{"manual", false}, {"s", s}, {"t", t}, {"ti", slot}};
}

TEST(DriverPresses, StoredAnalysisGivesPressesAtRegistrationAndAfterSave) {
  TempDir tmp;
  const fs::path data = tmp.path() / "data";
  const std::vector<Pad> pads = {pad_of("kicks", RuleSource::kick, Spread::strength),
                                 pad_of("bars", RuleSource::bar, Spread::bars)};
  const std::string hash = prepare_song(data, tmp.path() / "stored.wav", 1, &pads);
  const std::string opened_hash = prepare_song(data, tmp.path() / "opened.wav", 2, nullptr);

  const Json kick_presses = {press(1.0, 0.800000011920929, 750), press(4.0, 0.6000000238418579, 250)};
  const Json bar_presses = {press(0.0, 1.0, 0), press(2.0, 1.0, 1), press(4.0, 1.0, 2), press(6.0, 1.0, 3)};

  Driver d(data);
  ASSERT_EQ(d.next()["event"], "ready");

  // Registered at start-up with its stored analysis: presses at once, in pad order.
  Json doc_reply = d.ask(1, "get_doc", {{"hash", hash}})["reply"];
  ASSERT_TRUE(doc_reply.is_object()) << doc_reply.dump();
  EXPECT_EQ(doc_reply["presses"], Json::array({kick_presses, bar_presses}));
  EXPECT_EQ(d.ask(2, "get_presses", {{"hash", hash}})["reply"], doc_reply["presses"]);
  EXPECT_EQ(d.ask(3, "get_song", {{"hash", hash}})["reply"]["presses"], doc_reply["presses"]);

  // Disable the kicks and move the downbeat one beat later: the bars pad follows the new bars
  // (beat 1 starts bar 0), and get_song shows the renumbered beats.
  Json doc = doc_reply["doc"];
  doc["pads"][0]["enabled"] = false;
  doc["downbeatShift"] = 1;
  const Json saved = d.ask(4, "save_song", {{"doc", doc}});
  ASSERT_EQ(saved["reply"]["ok"], true) << saved.dump();
  const Json shifted_bars = {press(0.5, 1.0, 0), press(2.5, 1.0, 1), press(4.5, 1.0, 2), press(6.5, 1.0, 3)};
  EXPECT_EQ(d.ask(5, "get_presses", {{"hash", hash}})["reply"], Json::array({Json::array(), shifted_bars}));
  const Json beats = d.ask(6, "get_song", {{"hash", hash}})["reply"]["analysis"]["beats"];
  ASSERT_EQ(beats.size(), 16u);
  EXPECT_EQ(beats[0]["bar"], -1);
  EXPECT_EQ(beats[0]["n"], 4);
  EXPECT_EQ(beats[1]["bar"], 0);
  EXPECT_EQ(beats[1]["n"], 1);
  EXPECT_EQ(beats[5]["bar"], 1);
  EXPECT_EQ(beats[5]["n"], 1);

  // Registered by open_files with its stored analysis: its default pads have their presses in
  // the reply's wake, one list per pad.
  const Json opened = d.ask(7, "open_files", {{"paths", {(tmp.path() / "opened.wav").string()}}});
  ASSERT_EQ(opened["reply"][0]["hash"], opened_hash) << opened.dump();
  const Json opened_doc = d.ask(8, "get_doc", {{"hash", opened_hash}})["reply"];
  ASSERT_TRUE(opened_doc["presses"].is_array());
  EXPECT_EQ(opened_doc["presses"].size(), opened_doc["doc"]["pads"].size());
  std::size_t pressed = 0;
  for (const Json& list : opened_doc["presses"]) pressed += list.size();
  EXPECT_GT(pressed, 0u);
  EXPECT_EQ(d.finish(), 0);

  // After a restart the saved document gives the same presses again.
  Driver again(data);
  ASSERT_EQ(again.next()["event"], "ready");
  EXPECT_EQ(again.ask(1, "get_presses", {{"hash", hash}})["reply"],
            Json::array({Json::array(), shifted_bars}));
  EXPECT_EQ(again.finish(), 0);
}

}  // namespace
}  // namespace tamrix::test
