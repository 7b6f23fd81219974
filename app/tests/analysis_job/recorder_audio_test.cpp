// Recorder music: downloaded from the fake recorder once per audio id, registered under the hash
// of its bytes and analysed; failures store nothing.
#include "analysis_job/recorder_audio.hpp"

#include "fake_recorder/fake_recorder.hpp"
#include "job_fixture.hpp"

namespace tamrix::testing {
namespace {

using namespace std::chrono_literals;

// Gives each test its own engine and its own fake recorder, joined by the HTTP port in link_state,
// which is where the job learns whom to ask.
struct RecorderAudioTest : ::testing::Test, JobFixture {
  fake::FakeRecorder recorder;
  void SetUp() override {
    // The recorder must be running before its port is read. A fatal failure here keeps the test
    // body from running against a dead port.
    ASSERT_TRUE(recorder.start().has_value());
    engine->link_state.with([&](engine::LinkState& l) { l.http = recorder.http_port(); });
  }
  // Picks the song-status events that carry an "audio" key, which sets them apart from statuses
  // without that id. The payloads are copied while arrivals_lock is held, so the tests can inspect
  // them after it is released.
  std::vector<nlohmann::json> audio_errors() {
    std::lock_guard<std::mutex> hold(arrivals_lock);
    std::vector<nlohmann::json> out;
    for (const Arrival& a : arrivals)
      if (a.event.name == "song-status" && a.event.payload.contains("audio")) out.push_back(a.event.payload);
    return out;
  }
  // Copies the hash out from under the table's lock; an id without an entry gives nullopt.
  std::optional<std::string> known(const std::string& id) {
    return engine->tc_audio_hashes.with([&](const auto& m) -> std::optional<std::string> {
      auto it = m.find(id);
      return it == m.end() ? std::nullopt : std::optional<std::string>(it->second);
    });
  }
};

TEST_F(RecorderAudioTest, DownloadsOncePerIdRegistersAndAnalyses) {
  const std::vector<std::uint8_t> wav = drum_wav(4.0);
  recorder.set_audio("take 1", std::string(wav.begin(), wav.end()));
  const std::string hash = song_hash(std::span<const std::uint8_t>(wav));
  engine::submit_job(*engine, engine::RecorderAudioJob{"take 1", "Take.wav", "audio/wav"});
  engine::submit_job(*engine, engine::RecorderAudioJob{"take 1", "Take.wav", "audio/wav"});
  EXPECT_EQ(wait_final(hash), "ready");
  // The song is final after the first job, while the second may still be queued. Without the
  // barrier the request count could be read too early to notice a second download.
  barrier();
  EXPECT_EQ(recorder.requests_for("/audio/").size(), 1u) << "once per id";
  // The space in the id must be percent-encoded to form a valid request target.
  EXPECT_EQ(recorder.requests_for("/audio/")[0].target, "/audio/take%201");
  EXPECT_TRUE(recorder.requests_for("/audio/")[0].tamrix_header);
  EXPECT_EQ(known("take 1"), hash);
  const bool analysed = engine->songs.with([&](const engine::SongTable& songs) {
    auto it = songs.find(hash);
    return it != songs.end() && it->second.analysis != nullptr && it->second.audio != nullptr &&
           it->second.doc.name == "Take.wav" && it->second.mime == "audio/wav";
  });
  EXPECT_TRUE(analysed);
}

TEST_F(RecorderAudioTest, NonSuccessStatusStoresNothing) {
  recorder.set_audio("a1", "bytes");
  // The fake has audio for "a1", so the error can come from the forced status alone.
  recorder.set_http_fault(fake::HttpFault::http_error);
  recorder.set_http_status(503);
  analysis_job::run_recorder_audio_job(*engine, {"a1", "A.wav", "audio/wav"});
  recorder.set_http_fault(fake::HttpFault::none);
  // With the fault cleared, this id fails because no audio was set for it.
  analysis_job::run_recorder_audio_job(*engine, {"missing", "B.wav", "audio/wav"});  // 404
  const auto errors = audio_errors();
  ASSERT_EQ(errors.size(), 2u);
  // Comparing the whole object also rules out extra keys; errors[0] belongs to "a1" because the
  // jobs ran in that order.
  EXPECT_EQ(errors[0], (nlohmann::json{{"audio", "a1"}, {"error", "HTTP 503"}, {"state", "error"}}));
  EXPECT_EQ(errors[1]["error"], "HTTP 404");
  EXPECT_FALSE(known("a1").has_value());
  EXPECT_FALSE(known("missing").has_value());
  EXPECT_EQ(engine->songs.with([](const engine::SongTable& s) { return s.size(); }), 0u);
}

TEST_F(RecorderAudioTest, ControlCharacterIdIsRefusedWithoutARequest) {
  analysis_job::run_recorder_audio_job(*engine, {"a\nb", "A.wav", "audio/wav"});
  const auto errors = audio_errors();
  ASSERT_EQ(errors.size(), 1u);
  // The id comes back unchanged, newline included, so the status can be matched to the request.
  EXPECT_EQ(errors[0]["audio"], "a\nb");
  EXPECT_EQ(errors[0]["state"], "error");
  EXPECT_TRUE(recorder.requests().empty());
}

TEST_F(RecorderAudioTest, KnownIdOrUnknownPortIsDropped) {
  recorder.set_audio("a1", "bytes");
  // The entry alone makes the id known; no song with this hash is registered.
  engine->tc_audio_hashes.with([](auto& m) { m["a1"] = "0123456789abcdef"; });
  analysis_job::run_recorder_audio_job(*engine, {"a1", "A.wav", "audio/wav"});
  // Port 0 means the recorder's port is unknown. "a2" has no hash entry, so the port is what stops
  // this job.
  engine->link_state.with([](engine::LinkState& l) { l.http = 0; });
  analysis_job::run_recorder_audio_job(*engine, {"a2", "B.wav", "audio/wav"});
  EXPECT_TRUE(recorder.requests().empty());
  // Dropping is silent, unlike the refusal of a bad id, which reports an error.
  EXPECT_TRUE(audio_errors().empty());
}

TEST_F(RecorderAudioTest, RefusedConnectionIsAnErrorStatus) {
  recorder.set_http_fault(fake::HttpFault::refused);
  analysis_job::run_recorder_audio_job(*engine, {"a1", "A.wav", "audio/wav"});
  const auto errors = audio_errors();
  ASSERT_EQ(errors.size(), 1u);
  // Only the presence of a reason is checked, not its wording.
  EXPECT_FALSE(errors[0]["error"].get<std::string>().empty());
  EXPECT_FALSE(known("a1").has_value());
}

}  // namespace
}  // namespace tamrix::testing
