// The items on their own, against the program's real parts: loopback sockets, real folders.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <regex>

#include "selftest/items.hpp"
#include "stemjob/job.hpp"
#include "stemjob/model_path.hpp"
#include "test_support/temp_dir.hpp"

namespace tamrix::selftest {
namespace {

// Runs self-test items one at a time and checks the text each one gives for its report line. Most
// return an ItemResult, which holds the line's text on a pass and the reason on a failure. Decode,
// analysis and pad rules form a chain: each hands its output on through an optional, and an empty
// one makes the next item fail with its own message. Where a line contains a measured time or
// figure, the tests check only the fixed words or the form around it.
TEST(SelftestItems, BrokenAudioFailsDecodeAndEveryItemThatNeedsIt) {
  std::vector<std::uint8_t> wav = make_test_track().wav;
  wav.resize(20);  // the header cut short: not a WAV file any more
  std::optional<decode::MonoAudio> audio;
  const ItemResult decoded = decode_item(wav, audio);
  ASSERT_FALSE(decoded);
  EXPECT_FALSE(decoded.error().empty());
  EXPECT_FALSE(audio);

  std::optional<Analysis> analysis;
  const std::vector<double> reference = {0.5};
  // Comparing with a whole ItemResult checks both that the item failed and the exact reason.
  EXPECT_EQ(analysis_item(audio, reference, analysis),
            ItemResult(std::unexpected(std::string("nothing decoded"))));
  EXPECT_FALSE(analysis);
  EXPECT_EQ(pad_rules_item(analysis, 61), ItemResult(std::unexpected(std::string("no analysis"))));
}

TEST(SelftestItems, PadRulesFailWithTheBeatCountOnAnEmptyAnalysis) {
  // The optional is filled, with an analysis that found nothing. This gets past the "no analysis"
  // answer, so the rules really count: each count is 0, and the 61 in the text is the beat count
  // passed in.
  const std::optional<Analysis> empty = Analysis{};
  const ItemResult r = pad_rules_item(empty, 61);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(),
            "every beat 0 \u00b7 beat 1 0 \u00b7 layers: kick 0 \u00b7 snare / clap 0 \u00b7 every 8 bars 0 "
            "(beats 61)");
}

TEST(SelftestItems, FileWriteLeavesNothingBehindAndNamesItsFolder) {
  test_support::TempDir tmp;
  const ItemResult r = file_write_item(tmp.path());
  ASSERT_TRUE(r) << r.error();
  // On a pass the item's text is the path of the folder it worked in. The folder is already gone
  // by then, so only its name can be checked: the process id, then six more characters.
  const std::filesystem::path folder = *r;
  EXPECT_EQ(folder.parent_path(), tmp.path());
  const std::string prefix = "tamrix-selftest-" + std::to_string(::getpid()) + "-";
  ASSERT_TRUE(folder.filename().string().starts_with(prefix)) << *r;
  EXPECT_EQ(folder.filename().string().size(), prefix.size() + 6);
  EXPECT_FALSE(std::filesystem::exists(folder));
  EXPECT_TRUE(std::filesystem::is_empty(tmp.path()));
}

TEST(SelftestItems, FileWriteFailsWhereNoFolderCanBeMade) {
  test_support::TempDir tmp;
  // The item does not create missing parent folders; the system's refusal becomes its error text.
  const ItemResult in_missing = file_write_item(tmp / "missing");
  ASSERT_FALSE(in_missing);
  EXPECT_NE(in_missing.error().find("os error"), std::string::npos) << in_missing.error();
  // /proc takes no new folders, whoever asks.
  EXPECT_FALSE(file_write_item("/proc"));
}

TEST(SelftestItems, LoopbackItemsPass) {
  const ItemResult osc = osc_out_item();
  ASSERT_TRUE(osc) << osc.error();
  EXPECT_TRUE(osc->starts_with("/composition/layers/1/clips/2/connect received in ")) << *osc;
  EXPECT_TRUE(osc->ends_with(" \u00b5s")) << *osc;
  EXPECT_EQ(link_socket_item(), ItemResult(std::string("127.0.0.1 UDP ok")));
}

TEST(SelftestItems, ShowClockFollowsTheJitterAndTheJump) {
  const ItemResult r = show_clock_item();
  ASSERT_TRUE(r) << r.error();
  EXPECT_TRUE(r->starts_with("error ")) << *r;
  EXPECT_TRUE(r->ends_with(" ms, jump followed")) << *r;
}

TEST(SelftestItems, CompositionGivesNumberedEffectNodes) {
  // The second effect of the same name gets a number from 2 up, while the first keeps its plain
  // name.
  EXPECT_EQ(
      resolume_json_item(),
      ItemResult(std::string("layer effects [\"strobe\", \"strobe2\"], 1 column, 1 composition effect")));
}

TEST(SelftestItems, TimerLineStatesTheSleepOvershoot) {
  const ItemResult r = timer_item();
  // Either outcome is accepted, because how far a sleep overshoots depends on the computer's load.
  // Both branches are strings inside r, so the reference is valid as long as r is.
  const std::string& text = r ? *r : r.error();
  EXPECT_TRUE(text.starts_with("2 ms sleep: +")) << text;
  EXPECT_TRUE(text.ends_with(" ms worst (the last ms before a press is waited out exactly)")) << text;
}

TEST(SelftestItems, MidiLineInforms) {
  // This item returns plain text with no pass or fail, so a computer without MIDI cannot fail it.
  const std::string text = midi_item();
  EXPECT_TRUE(text.find(" output(s): ") != std::string::npos ||
              text ==
                  "not available here (MIDI support could not be initialized) \u2014 not needed for the "
                  "link with Tovalic")
      << text;
}

TEST(SelftestItems, StemsWithoutAModelFileFails) {
  ::unsetenv("TAMRIX_MODEL");
  // Unsetting the variable does not rule out a model found elsewhere, and with one the expected
  // failure would not come.
  if (stemjob::model_path()) GTEST_SKIP() << "a model file is installed on this computer";
  EXPECT_EQ(stems_item(), ItemResult(std::unexpected(std::string(no_model_text))));
}

// The test model is not trained: its matches say nothing, so the line's form is checked, which
// only a finished split gives, whether the figures pass or not.
TEST(SelftestItems, StemsWithTheTestModelSplitsTheMusicAndGivesItsMatches) {
  const std::filesystem::path model = std::filesystem::path(TAMRIX_TEST_MODELS) / "hybrid.onnx";
  ASSERT_EQ(::setenv("TAMRIX_MODEL", model.c_str(), 1), 0);
  // The variable belongs to the whole process, so it is unset right after the run, before a
  // failing ASSERT could leave the test and pass it on to later ones.
  const ItemResult r = stems_item();
  ::unsetenv("TAMRIX_MODEL");
  const std::string& text = r ? *r : r.error();
  // The groups capture the thread count and the three matches. A match may be negative, hence the
  // optional minus signs.
  const std::regex form(
      "model loaded in \\d+\\.\\d s \u00b7 8 s of music split in \\d+\\.\\d s \\((\\d+) threads\\) \u00b7 "
      "kick (-?\\d+\\.\\d\\d) \u00b7 bass (-?\\d+\\.\\d\\d) \u00b7 hi-hat (-?\\d+\\.\\d\\d) \\(match, 1 = "
      "perfect\\)");
  std::smatch m;
  ASSERT_TRUE(std::regex_match(text, m, form)) << text;
  EXPECT_EQ(std::stoul(m[1]), stemjob::stem_threads());
  // The verdict must follow from the printed figures, each strictly above its limit. With kick
  // 0.85, bass 0.90 and hi-hat 0.45 the last one misses 0.5, so r must hold an error.
  const bool passed = std::stod(m[2]) > 0.8 && std::stod(m[3]) > 0.8 && std::stod(m[4]) > 0.5;
  EXPECT_EQ(r.has_value(), passed) << text;
}

}  // namespace
}  // namespace tamrix::selftest
