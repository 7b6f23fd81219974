// The stems road through the test driver: the real start-up's thread "tamrix-stems" takes the
// song that stems_make queues and reports through "stems" events until the split ends.
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "commands/driver_process.hpp"
#include "signals/signals.hpp"
#include "stems/stems_format.hpp"
#include "storage/data_dir.hpp"
#include "test_support/files.hpp"

namespace tamrix::test {
namespace {

using Clock = std::chrono::steady_clock;

class StemsThroughDriver : public ::testing::Test {
 protected:
  fs::path data() const { return tmp.path() / "data"; }

  // A generated stereo song written as a WAV file, opened in the driver; its hash.
  std::string open_song(Driver& d, const std::string& name, double seconds, std::uint32_t rate) {
    const signals::StereoSong song = signals::demo_song(seconds, rate);
    const std::vector<signals::Samples> channels = {song.left, song.right};
    test_support::write_file(tmp.path() / name, signals::wav_pcm16(channels, rate));
    const Json reply = d.ask(1, "open_files", {{"paths", Json::array({(tmp.path() / name).string()})}});
    EXPECT_TRUE(reply["reply"][0].contains("hash")) << reply.dump();
    return reply["reply"][0].value("hash", "");
  }

  // Reads the driver's output, keeping the events, until one of them matches; false when the
  // patience ends first.
  static bool read_until(Driver& d, const std::function<bool(const Json& event)>& match) {
    const auto deadline = Clock::now() + Driver::patience;
    std::size_t seen = 0;
    for (;;) {
      for (; seen < d.events.size(); ++seen)
        if (match(d.events[seen])) return true;
      Json line = d.next(deadline);
      if (line.is_null()) return false;
      if (line.contains("event")) d.events.push_back(std::move(line));
    }
  }

  static bool is_event(const Json& e, const std::string& name, const std::string& hash) {
    return e.value("event", "") == name && e["payload"].is_object() && e["payload"].value("hash", "") == hash;
  }

  // An event of the name for the hash, with the state unless that is empty.
  static bool wait_for_event(Driver& d, const std::string& name, const std::string& hash,
                             const std::string& state) {
    return read_until(d, [&](const Json& e) {
      return is_event(e, name, hash) && (state.empty() || e["payload"].value("state", "") == state);
    });
  }

  // The "stems" payloads of the hash, read until one ends in "ready" or "error".
  static std::vector<Json> follow_stems(Driver& d, const std::string& hash) {
    (void)read_until(d, [&](const Json& e) {
      if (!is_event(e, "stems", hash)) return false;
      const std::string state = e["payload"].value("state", "");
      return state == "ready" || state == "error";
    });
    std::vector<Json> out;
    for (const Json& e : d.events)
      if (is_event(e, "stems", hash)) out.push_back(e["payload"]);
    return out;
  }

  TempDir tmp;
};

TEST_F(StemsThroughDriver, WithoutAUsableModelTheSplitEndsInItsError) {
  const fs::path garbage = tmp.path() / "garbage.onnx";
  test_support::write_file(garbage, std::string("not a model"));
  struct Case {
    std::vector<std::string> env;
    std::string error;  // its start
  };
  for (const Case& c : {Case{{}, "the separation model (models/htdemucs.onnx) is missing"},
                        Case{{"TAMRIX_MODEL=" + garbage.string()}, "model " + garbage.string() + ": "}}) {
    Driver d(data(), c.env);
    const std::string h = open_song(d, "song.wav", 0.5, 44100);
    const Json made = d.ask(2, "stems_make", {{"hash", h}});
    const std::string state = made["reply"].value("state", "");
    EXPECT_TRUE(state == "queued" || state == "working") << made.dump();
    const auto seen = follow_stems(d, h);
    ASSERT_GE(seen.size(), 3u) << c.error;
    EXPECT_EQ(seen[0]["state"], "queued");
    EXPECT_EQ(seen[1]["state"], "working");
    EXPECT_EQ(seen.back()["state"], "error");
    EXPECT_TRUE(seen.back().value("error", "").starts_with(c.error)) << seen.back().dump();
    EXPECT_EQ(d.ask(3, "stems_status", {{"hash", h}})["reply"]["state"], "error");
    EXPECT_EQ(d.finish(), 0);
  }
}

TEST_F(StemsThroughDriver, TheTestModelSplitsASongAndTheAnalysisIsRefined) {
  const fs::path model = fs::path(TAMRIX_TEST_MODELS) / "hybrid.onnx";
  Driver d(data(), {"TAMRIX_MODEL=" + model.string()});
  constexpr double kSeconds = 3.0;
  const std::string h = open_song(d, "song.wav", kSeconds, 44100);
  d.wait_until_settled({h});
  ASSERT_EQ(d.statuses(h).back().value("state", ""), "ready");

  const Json made = d.ask(2, "stems_make", {{"hash", h}});
  const auto seen = follow_stems(d, h);
  ASSERT_GE(seen.size(), 3u);
  EXPECT_EQ(seen.front()["state"], "queued");
  EXPECT_EQ(seen[1]["state"], "working");
  EXPECT_FLOAT_EQ(seen[1]["progress"].get<float>(), 0.01f);
  for (std::size_t i = 2; i + 1 < seen.size(); ++i) {
    EXPECT_EQ(seen[i]["state"], "working");
    EXPECT_GE(seen[i]["progress"].get<float>(), seen[i - 1]["progress"].get<float>());
  }
  ASSERT_EQ(seen.back()["state"], "ready") << seen.back().dump();
  EXPECT_EQ(seen.back()["progress"], 1.0);

  // Six tracks of the song's length at 22,050 Hz.
  const auto bytes = test_support::read_bytes(storage::stems_path(data(), *SongHash::parse(h)));
  const auto header = stems::stems_header(bytes, bytes.size());
  ASSERT_TRUE(header.has_value());
  EXPECT_EQ(header->rate, 22050u);
  EXPECT_EQ(header->frames, static_cast<std::uint32_t>(kSeconds * 22050));
  const std::vector<std::string> names = {"kick", "snare", "hat", "bass", "vocals", "other"};
  ASSERT_EQ(header->entries.size(), names.size());
  for (std::size_t i = 0; i < names.size(); ++i) EXPECT_EQ(header->entries[i].name, names[i]);

  // The analysis worker refines the analysis from the stems and says so.
  ASSERT_TRUE(wait_for_event(d, "analysis", h, ""));
  const Json stored =
      Json::parse(test_support::read_text(storage::analysis_path(data(), *SongHash::parse(h))));
  EXPECT_EQ(stored.value("vocals", false), true);
  EXPECT_EQ(d.ask(3, "stems_status", {{"hash", h}})["reply"]["state"], "ready");
  EXPECT_EQ(d.finish(), 0);
}

TEST_F(StemsThroughDriver, EndingTheProgramDuringASplitExitsCleanly) {
  const fs::path model = fs::path(TAMRIX_TEST_MODELS) / "hybrid.onnx";
  Driver d(data(), {"TAMRIX_MODEL=" + model.string()});
  const std::string h = open_song(d, "long.wav", 12.0, 44100);
  (void)d.ask(2, "stems_make", {{"hash", h}});
  // Once the split is running, the input ends: the shutdown sets the cancel flag and the
  // process ends while the detached stems thread is still at work.
  ASSERT_TRUE(wait_for_event(d, "stems", h, "working"));
  EXPECT_EQ(d.finish(), 0);
  EXPECT_FALSE(fs::exists(storage::stems_path(data(), *SongHash::parse(h))));
}

// The program may end at any stage of a split: while the first windows start, while the last
// ones run, in the drum split or the file write. The process must end with status 0 each time,
// and a stems file is either absent or whole.
TEST_F(StemsThroughDriver, EndingTheProgramAtAnyStageOfASplitExitsCleanly) {
  const fs::path model = fs::path(TAMRIX_TEST_MODELS) / "hybrid.onnx";
  constexpr double kSeconds = 40.0;
  for (const float progress : {0.01f, 0.2f, 0.5f, 0.75f, 0.88f, 0.95f}) {
    SCOPED_TRACE("ended at progress " + std::to_string(progress));
    fs::remove_all(data());
    Driver d(data(), {"TAMRIX_MODEL=" + model.string()});
    const std::string h = open_song(d, "long.wav", kSeconds, 44100);
    (void)d.ask(2, "stems_make", {{"hash", h}});
    const bool reached = read_until(d, [&](const Json& e) {
      if (!is_event(e, "stems", h)) return false;
      const std::string state = e["payload"].value("state", "");
      return state == "ready" || state == "error" ||
             (state == "working" && e["payload"].value("progress", 0.0f) >= progress);
    });
    ASSERT_TRUE(reached);
    EXPECT_EQ(d.finish(), 0);
    const fs::path stems = storage::stems_path(data(), *SongHash::parse(h));
    if (fs::exists(stems)) {
      const auto bytes = test_support::read_bytes(stems);
      const auto header = stems::stems_header(bytes, bytes.size());
      ASSERT_TRUE(header.has_value());
      EXPECT_EQ(header->frames, static_cast<std::uint32_t>(kSeconds * 22050));
    }
  }
}

}  // namespace
}  // namespace tamrix::test
