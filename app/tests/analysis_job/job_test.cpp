/*
 * Drives analysis jobs through a real engine and checks the status events, the song table and the
 * files left on disk. Many tests let a worker take a queued job, wait for a final status and then
 * compare what was recorded. Others call the job, the throttle or the status function on the
 * test's own thread, where no waiting is needed. Shells that throw or remove the song inside emit
 * reach states in the middle of a job that could not be timed from outside.
 */
#include "analysis_job/analysis_job.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <stdexcept>

#include "analysis_job/job_fixture.hpp"
#include "decode/decode.hpp"
#include "storage/data_dir.hpp"
#include "storage/files.hpp"
#include "storage/record_files.hpp"

namespace tamrix {
namespace {

using testing::Arrival;
using testing::JobFixture;

// Gives a copy of the entry, so a test can examine it while the worker goes on changing the table.
// The hash must be well formed and its song present: at() throws for an unknown one.
engine::SongEntry entry_of(engine::Engine& e, const std::string& hash) {
  return e.songs.with([&](engine::SongTable& songs) { return songs.at(*SongHash::parse(hash)); });
}

TEST(AnalysisJob, OpenedWavEndsReadyWithStoredAnalysisAndOrderedProgress) {
  JobFixture f;
  const std::string hash = f.open_song("drums.wav", testing::drum_wav(12.0, 44100));
  ASSERT_EQ(f.wait_final(hash), "ready");
  const auto events = f.statuses(hash);
  ASSERT_GE(events.size(), 2u);

  // "analyzing" 0.01 first, throttled "analyzing" values, "ready" 1.0 last.
  EXPECT_EQ(events.front().event.payload,
            analysis_job::song_status_payload(hash, engine::SongState::analyzing, "", 0.01f));
  EXPECT_EQ(events.back().event.payload,
            analysis_job::song_status_payload(hash, engine::SongState::ready, "", 1.0f));
  float previous = 0.0f;
  // Leaves out the first and last events, which were compared exactly above; everything between
  // must be throttled progress.
  for (std::size_t i = 1; i + 1 < events.size(); ++i) {
    const auto& p = events[i].event.payload;
    EXPECT_EQ(p.at("state"), "analyzing");
    EXPECT_EQ(p.at("error"), "");
    const float v = p.at("progress").get<float>();
    EXPECT_GE(v, 0.02f);
    EXPECT_LE(v, 0.99f);
    // Equal neighbours are allowed, since different fractions can be clamped to the same value.
    EXPECT_GE(v, previous);
    previous = v;
    // Starts at the second throttled event, so both ends of the gap are throttled ones. The
    // distance from the opening event to the first of them is not checked.
    if (i >= 2) {
      const auto gap = std::chrono::duration_cast<std::chrono::milliseconds>(events[i].at - events[i - 1].at);
      // The throttle lets a value through after more than 150 ms, but these times are taken on
      // arrival in the shell. The 10 ms of slack absorbs a first event that was delivered late and
      // a second that was not.
      EXPECT_GE(gap.count(), 140);
    }
  }

  const engine::SongEntry entry = entry_of(*f.engine, hash);
  EXPECT_EQ(entry.state, engine::SongState::ready);
  EXPECT_EQ(entry.error, "");
  EXPECT_EQ(entry.progress, 1.0f);
  ASSERT_TRUE(entry.analysis);
  EXPECT_FALSE(entry.analysis->beats.empty());
  // The generated drums are at 120 BPM; the tempo is measured from the audio, so it is compared
  // with a tolerance.
  EXPECT_NEAR(entry.analysis->bpm, 120.0, 0.5);
  EXPECT_EQ(entry.doc.duration, entry.analysis->duration);

  // The stored analysis reads back equal; the song file carries the duration.
  const auto stored = storage::read_analysis(storage::analysis_path(f.dir.path(), *SongHash::parse(hash)));
  ASSERT_TRUE(stored.has_value());
  // Compares the records themselves, not pointers, so a field lost or rounded in writing or
  // reading would show here.
  EXPECT_EQ(*stored, *entry.analysis);
  const auto doc =
      storage::read_song_doc_keeping_bad(storage::song_path(f.dir.path(), *SongHash::parse(hash)));
  ASSERT_TRUE(doc.has_value());
  EXPECT_EQ(doc->duration, entry.analysis->duration);
}

TEST(AnalysisJob, OneSecondFileGivesTheShortRecord) {
  JobFixture f;
  // One second leaves room for a single drum beat: (1.0 - 0.25) * 2 is 1.5, cut to 1. The record
  // still has no beats or hits, so the short path does not report what little is there.
  const std::string hash = f.open_song("short.wav", testing::drum_wav(1.0));
  ASSERT_EQ(f.wait_final(hash), "ready");
  const auto a = entry_of(*f.engine, hash).analysis;
  ASSERT_TRUE(a);
  EXPECT_DOUBLE_EQ(a->duration, 1.0);
  // Compared exactly, unlike the tempo of the long file: with no beats found this is a fixed
  // value, not a measurement.
  EXPECT_EQ(a->bpm, 120.0);
  EXPECT_TRUE(a->beats.empty());
  EXPECT_TRUE(a->hits.empty());
  EXPECT_EQ(a->tookMs, 0u);
  EXPECT_FALSE(a->wave.peak.empty());
  // The two are the opening "analyzing" and the final "ready".
  EXPECT_EQ(f.statuses(hash).size(), 2u);  // no stage marks for short input
}

// A WAV file cut right after its header.
std::vector<std::uint8_t> wav_header_only() {
  std::vector<std::uint8_t> b = testing::drum_wav(2.0);
  // A plain PCM WAV header takes 44 bytes. It still announces the samples that were cut away, so
  // the decoder meets a valid start with nothing behind it.
  b.resize(44);
  return b;
}

// The name becomes part of the test's name, so it may hold only letters, digits and underscores.
// The file name matters for its extension, which is passed to the decoder as a hint.
struct FailCase {
  const char* name;
  const char* file;
  std::vector<std::uint8_t> bytes;
};

class FailingAudio : public ::testing::TestWithParam<FailCase> {};

TEST_P(FailingAudio, EndsInErrorWithTheDecodersText) {
  const FailCase& c = GetParam();
  JobFixture f;
  const std::string hash = f.open_song(c.file, c.bytes);
  ASSERT_EQ(f.wait_final(hash), "error");
  // Decodes the same bytes with the same hint to obtain the expected text, so a reworded decoder
  // message does not break the test. What is checked is that the job passes the message on
  // unchanged.
  const auto expected = decode::decode_bytes(c.bytes, decode::ext_hint(c.file));
  ASSERT_FALSE(expected.has_value());
  const auto events = f.statuses(hash);
  // Just "analyzing" and "error": a file that fails to decode reports no progress in between.
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events.back().event.payload,
            analysis_job::song_status_payload(hash, engine::SongState::error, expected.error(), 0.0f));
  const engine::SongEntry entry = entry_of(*f.engine, hash);
  EXPECT_EQ(entry.state, engine::SongState::error);
  EXPECT_EQ(entry.error, expected.error());
  EXPECT_FALSE(entry.analysis);
  // A failed job must leave no analysis file, or a later read would find a result for audio that
  // never decoded.
  EXPECT_FALSE(
      storage::read_analysis(storage::analysis_path(f.dir.path(), *SongHash::parse(hash))).has_value());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FailingAudio,
    ::testing::Values(FailCase{"text", "notes.wav", {'n', 'o', ' ', 'a', 'u', 'd', 'i', 'o'}},
                      FailCase{"empty", "empty.mp3", {}},
                      FailCase{"header_only", "cut.wav", wav_header_only()}),
    [](const auto& c) { return std::string(c.param.name); });

TEST(AnalysisJob, MissingFileAndMissingAudio) {
  JobFixture f;
  // A file that is gone by the time the job reads it: the system's text.
  const auto bytes = testing::drum_wav(3.0);
  const std::string hash = f.open_song("gone.wav", bytes);
  // The first job has to be over before the path is changed, or it could still be working with the
  // old entry. How it ended does not matter here, only that it did.
  ASSERT_NE(f.wait_final(hash), "timeout");
  const std::string missing = (f.dir.path() / "music" / "missing.wav").string();
  f.engine->songs.with([&](engine::SongTable& songs) {
    songs.at(*SongHash::parse(hash)).doc.path = missing;
    songs.at(*SongHash::parse(hash)).analysis = nullptr;
  });
  // Forced, so the job runs whatever the earlier one left behind.
  engine::submit_job(*f.engine, engine::AnalyzeJob{hash, true});
  // Final statuses are counted over the song's whole history. Waiting for one would return at once
  // with the result of the first job; the second belongs to this one.
  ASSERT_EQ(f.wait_final(hash, 2), "error");
  // Reads the same missing path to get the system's own wording instead of fixing it in the test.
  const auto expected = storage::read_file(missing);
  ASSERT_FALSE(expected.has_value());
  EXPECT_EQ(f.statuses(hash).back().event.payload,
            analysis_job::song_status_payload(hash, engine::SongState::error, expected.error().text, 0.0f));

  // Neither bytes nor a path: "no audio".
  f.engine->songs.with([&](engine::SongTable& songs) { songs.at(*SongHash::parse(hash)).doc.path.clear(); });
  engine::submit_job(*f.engine, engine::AnalyzeJob{hash, true});
  // The third final status, after the first job and the missing file.
  ASSERT_EQ(f.wait_final(hash, 3), "error");
  EXPECT_EQ(f.statuses(hash).back().event.payload,
            analysis_job::song_status_payload(hash, engine::SongState::error, "no audio", 0.0f));
}

TEST(AnalysisJob, InMemoryAudioIsUsedBeforeThePath) {
  JobFixture f;
  const auto bytes = testing::drum_wav(3.0);
  const std::string hash = song_hash(std::span<const std::uint8_t>(bytes));
  auto shared = std::make_shared<const std::vector<std::uint8_t>>(bytes);
  // The path is empty, so a "ready" result can only have come from the bytes in memory.
  engine::add_song(*f.engine, hash, "recorded", shared, "audio/wav", 0.0, "");
  ASSERT_EQ(f.wait_final(hash), "ready");
  EXPECT_EQ(*shared, bytes);  // the shared bytes are never touched
  EXPECT_NEAR(entry_of(*f.engine, hash).analysis->duration, 3.0, 1e-6);
}

TEST(AnalysisJob, AnalysedSongIsSkippedUnlessForced) {
  JobFixture f;
  const std::string hash = f.open_song("drums.wav", testing::drum_wav(3.0));
  ASSERT_EQ(f.wait_final(hash), "ready");
  // Kept to compare identity, not content: analysing the same audio again may well give equal
  // values, but a newly stored record is a different object.
  const auto first = entry_of(*f.engine, hash).analysis;
  const std::size_t before = f.statuses(hash).size();

  engine::submit_job(*f.engine, engine::AnalyzeJob{hash, false});
  // A well-formed hash that is not in the table: the job must pass without stopping the worker,
  // which the barrier then confirms.
  engine::submit_job(*f.engine, engine::AnalyzeJob{"0123456789abcdef", false});  // unknown song
  // A skipped job sends no event, so there is nothing of its own to wait for. Once the marker
  // song's job has ended, both jobs queued before it have been dealt with.
  f.barrier();
  // An unchanged count shows that the skipped job did not even send "analyzing".
  EXPECT_EQ(f.statuses(hash).size(), before);
  EXPECT_EQ(entry_of(*f.engine, hash).analysis, first);

  engine::submit_job(*f.engine, engine::AnalyzeJob{hash, true});
  ASSERT_EQ(f.wait_final(hash, 2), "ready");
  EXPECT_NE(entry_of(*f.engine, hash).analysis, first);
}

// ---- The progress throttle, on a clock the test moves. ----

struct FakeClock {
  std::chrono::steady_clock::time_point t{};
  analysis_job::NowFunction fn() {
    // The function refers to this clock, so the clock must outlive whatever holds the function and
    // must not be moved meanwhile.
    return [this] { return t; };
  }
  void advance_ms(double ms) {
    // Milliseconds come in as a double because the steps need tenths; the cast brings them to the
    // whole ticks of the clock's own type.
    t += std::chrono::duration_cast<std::chrono::steady_clock::duration>(
        std::chrono::duration<double, std::milli>(ms));
  }
};

// The time is counted from the previous step, not from the last event sent. For a step that is not
// sent, the value is ignored.
struct ThrottleStep {
  double after_ms;
  float fraction;
  bool sent;
  float value;  // the progress sent (NaN: null)
};

TEST(ReportProgress, ThrottlesAndClamps) {
  ::TestDir dir;
  auto e = engine::make_engine(dir.path(), Settings{});
  auto shell = std::make_shared<platform::HeadlessShell>();
  // The shell must be in place before progress is reported, as the events are counted through it.
  ASSERT_TRUE(e->app.set(shell));
  const std::string hash = "00000000000000aa";
  e->songs.with([&](engine::SongTable& songs) { songs[*SongHash::parse(hash)].doc.hash = hash; });

  FakeClock clock;
  analysis_job::AnalysisProgress progress(*e, hash, clock.fn());
  // A step that is held back does not restart the wait: 100, 50.9 and 0.1 ms add up to the 151 ms
  // that let the third through. In the same way the last step is 210 ms after the latest event,
  // although only 200 ms after the step before it.
  const std::vector<ThrottleStep> steps{
      {100.0, 0.22f, false, 0.0f},  // 100 ms after the start: too early
      {50.9, 0.30f, false, 0.0f},   // 150.9 ms: whole milliseconds, still 150
      {0.1, 0.40f, true, 0.40f},    // 151 ms
      {151.0, 1.0f, true, 0.99f},   // 1.0 is sent as 0.99
      {151.0, 0.0f, true, 0.02f},   // below 0.02 is sent as 0.02
      {10.0, 0.5f, false, 0.0f},   {200.0, std::nanf(""), true, std::nanf("")},  // not finite: null
  };
  std::size_t sent = 0;
  for (const ThrottleStep& s : steps) {
    clock.advance_ms(s.after_ms);
    analysis_job::report_progress(progress, s.fraction);
    const auto events = shell->events_named("song-status");
    if (!s.sent) {
      EXPECT_EQ(events.size(), sent) << s.fraction;
      continue;
    }
    // Exactly one event more than before, so a step that sent two would fail as well.
    ASSERT_EQ(events.size(), ++sent) << s.fraction;
    const auto& p = events.back().payload;
    EXPECT_EQ(p.at("state"), "analyzing");
    EXPECT_EQ(p.at("hash"), hash);
    // NaN is not equal to itself, so it needs a branch of its own; JSON has no such number and
    // carries null instead.
    if (std::isnan(s.value)) {
      EXPECT_TRUE(p.at("progress").is_null());
    } else {
      // The float is widened before comparing: the payload holds 0.40f as a double, about
      // 0.400000006, which is not equal to the literal 0.40.
      EXPECT_EQ(p.at("progress").get<double>(), static_cast<double>(s.value));
      EXPECT_EQ(e->songs.with([&](engine::SongTable& t) { return t.at(*SongHash::parse(hash)).progress; }),
                s.value);
    }
  }
}

TEST(EmitSongStatus, WithoutHandleStoresAndMarksDirtyOnly) {
  ::TestDir dir;
  auto e = engine::make_engine(dir.path(), Settings{});
  const std::string hash = "00000000000000bb";
  e->songs.with([&](engine::SongTable& songs) { songs[*SongHash::parse(hash)].doc.hash = hash; });
  // Cleared after the song was added, so a set flag below can only come from the status call.
  e->state_dirty.store(false);
  analysis_job::emit_song_status(*e, hash, engine::SongState::error, "no audio", 0.0f);
  EXPECT_TRUE(e->state_dirty.load());
  const auto entry = e->songs.with([&](engine::SongTable& t) { return t.at(*SongHash::parse(hash)); });
  EXPECT_EQ(entry.state, engine::SongState::error);
  EXPECT_EQ(entry.error, "no audio");
  // An unknown song: nothing stored, still no failure.
  analysis_job::emit_song_status(*e, "00000000000000cc", engine::SongState::ready, "", 1.0f);
  // The count stays at 1: a status for an unknown song must not create an entry for it.
  EXPECT_EQ(e->songs.with([](engine::SongTable& t) { return t.size(); }), 1u);
}

TEST(SongStatusPayload, KeysAndValues) {
  const auto p =
      analysis_job::song_status_payload("00000000000000dd", engine::SongState::analyzing, "", 0.01f);
  // The keys come out in alphabetical order, as the JSON library's default object sorts them. The
  // long number is 0.01f widened to a double, so the text fixes that conversion too.
  EXPECT_EQ(p.dump(),
            R"({"error":"","hash":"00000000000000dd","progress":0.009999999776482582,"state":"analyzing"})");
  const std::pair<engine::SongState, const char*> cases[] = {{engine::SongState::analyzing, "analyzing"},
                                                             {engine::SongState::ready, "ready"},
                                                             {engine::SongState::error, "error"},
                                                             {engine::SongState::no_audio, "no audio"}};
  for (const auto& [state, text] : cases)
    EXPECT_EQ(analysis_job::song_status_payload("00000000000000dd", state, "", 0.0f).at("state"), text)
        << text;
}

// ---- Containment of a failing job. ----

class ThrowingShell final : public platform::Shell {
 public:
  // The argument is how many emits fail before the shell starts to work; with 1, just the first
  // event is lost.
  explicit ThrowingShell(int throws) : throws_(throws) {}
  void emit(std::string_view name, const nlohmann::json& payload) override {
    // A failing call throws before reaching the inner shell, so its event is never recorded.
    if (throws_ > 0) {
      --throws_;
      throw std::runtime_error("window gone");
    }
    inner.emit(name, payload);
  }
  bool request_exit(int) override { return true; }
  void bring_forward() override {}
  platform::HeadlessShell inner;

 private:
  // Set on the test's thread and counted down on the worker's, hence atomic.
  std::atomic<int> throws_;
};

TEST(AnalysisJob, PanicIsContainedAndTheWorkerGoesOn) {
  ::TestDir dir;
  auto e = engine::make_engine(dir.path(), Settings{});
  auto shell = std::make_shared<ThrowingShell>(1);
  const std::string a = "00000000000000e1";
  const std::string b = "00000000000000e2";
  // Neither song has audio or a path, so a job that runs in full gives two events, "analyzing" and
  // then "no audio", without any decoding.
  e->songs.with([&](engine::SongTable& songs) {
    songs[*SongHash::parse(a)].doc.hash = a;
    songs[*SongHash::parse(b)].doc.hash = b;
  });
  ::testing::internal::CaptureStderr();
  auto worker = analysis_job::start_analysis_thread(e, shell);
  engine::submit_job(*e, engine::AnalyzeJob{a, false});
  engine::submit_job(*e, engine::AnalyzeJob{b, false});
  // Both awaited events belong to the second song, since the first song's only event was lost in
  // the throw.
  ASSERT_TRUE(shell->inner.wait_for_events("song-status", 2, std::chrono::seconds(20)));
  analysis_job::stop_analysis_thread(*e, worker);
  // Waits up to 10 seconds (2000 times 5 ms) for the worker to end, so that it can print nothing
  // more once the captured text is taken.
  for (int i = 0; i < 2000 && !worker.finished->load(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "[Tamrix] analysis job panicked\n");
  EXPECT_TRUE(worker.finished->load());
  // The first job was abandoned at its first event; the second ran in full.
  const auto events = shell->inner.events_named("song-status");
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].payload.at("hash"), b);
  EXPECT_EQ(events[1].payload,
            analysis_job::song_status_payload(b, engine::SongState::error, "no audio", 0.0f));
  // The state is stored before the event goes out, so the abandoned song keeps "analyzing" even
  // though nobody was told of it.
  EXPECT_EQ(e->songs.with([&](engine::SongTable& t) { return t.at(*SongHash::parse(a)).state; }),
            engine::SongState::analyzing);
}

// Removes the song from the engine when its first status goes out, as if the user closed it
// while it was being analysed.
class RemovingShell final : public platform::Shell {
 public:
  // Keeps a reference to the engine, which must therefore outlive every emit.
  RemovingShell(engine::Engine& e, std::string hash) : engine_(e), hash_(std::move(hash)) {}
  void emit(std::string_view name, const nlohmann::json& payload) override {
    if (name == "song-status" && payload.at("state") == "analyzing") {
      // Runs again for each later "analyzing" event; erasing a hash that is already gone does
      // nothing.
      engine_.songs.with([&](engine::SongTable& songs) { songs.erase(*SongHash::parse(hash_)); });
    }
    inner.emit(name, payload);
  }
  bool request_exit(int) override { return true; }
  void bring_forward() override {}
  platform::HeadlessShell inner;

 private:
  engine::Engine& engine_;
  std::string hash_;
};

TEST(AnalysisJob, SongLeavingDuringTheAnalysisStillEndsReady) {
  ::TestDir dir;
  auto e = engine::make_engine(dir.path(), Settings{});
  const auto bytes = testing::drum_wav(3.0);
  const std::string hash = song_hash(std::span<const std::uint8_t>(bytes));
  const std::string path = testing::write_file(dir.path() / "music" / "a.wav", bytes);
  auto shell = std::make_shared<RemovingShell>(*e, hash);
  ASSERT_TRUE(e->app.set(shell));
  e->songs.with([&](engine::SongTable& songs) {
    songs[*SongHash::parse(hash)].doc.hash = hash;
    songs[*SongHash::parse(hash)].doc.path = path;
  });
  // Runs on this thread, so when it returns all events and files are there and no waiting is
  // needed.
  analysis_job::run_analyze_job(*e, engine::AnalyzeJob{hash, false});
  const auto events = shell->inner.events_named("song-status");
  ASSERT_GE(events.size(), 2u);
  EXPECT_EQ(events.back().payload,
            analysis_job::song_status_payload(hash, engine::SongState::ready, "", 1.0f));
  // The final status must not bring the closed song back into the table.
  EXPECT_EQ(e->songs.with([](engine::SongTable& t) { return t.size(); }), 0u);
  // The analysis is stored under the song's hash even though its entry is gone, while the song
  // file checked last is not written for a song that has left.
  const auto stored = storage::read_analysis(storage::analysis_path(dir.path(), *SongHash::parse(hash)));
  ASSERT_TRUE(stored.has_value());
  EXPECT_NEAR(stored->duration, 3.0, 1e-6);
  EXPECT_FALSE(std::filesystem::exists(storage::song_path(dir.path(), *SongHash::parse(hash))));
}

TEST(AnalysisJob, AnalysisAndSongFileThatCannotBeWrittenAreReportedAndTheSongEndsReady) {
  ::TestDir dir;
  auto e = engine::make_engine(dir.path(), Settings{});
  // Plain files where the folders must be: no write can succeed, not even as root.
  testing::write_file(dir.path() / "songs", {'x'});
  testing::write_file(dir.path() / "analyses", {'x'});
  const std::string hash = testing::put_song(*e, dir.path() / "music" / "a.wav", testing::drum_wav(3.0));
  const std::string out = testing::analyze_capturing_stderr(*e, hash);

  // Each line is searched for on its own, so neither their order nor other output matters.
  EXPECT_NE(out.find(testing::not_a_folder_line(storage::analysis_path(dir.path(), *SongHash::parse(hash)))),
            std::string::npos)
      << out;
  EXPECT_NE(out.find(testing::not_a_folder_line(storage::song_path(dir.path(), *SongHash::parse(hash)))),
            std::string::npos)
      << out;
  const engine::SongEntry entry = entry_of(*e, hash);
  // A failed write costs only the copy on disk: the result stays in the table and the song is
  // usable for this run.
  EXPECT_EQ(entry.state, engine::SongState::ready);
  ASSERT_TRUE(entry.analysis);
  EXPECT_NEAR(entry.analysis->duration, 3.0, 1e-6);
}

TEST(AnalysisJob, StoppedWorkerEndsAndLaterJobsAreDropped) {
  ::TestDir dir;
  auto e = engine::make_engine(dir.path(), Settings{});
  auto shell = std::make_shared<platform::HeadlessShell>();
  auto worker = analysis_job::start_analysis_thread(e, shell);
  // The worker runs under its own name (it waits for jobs until stopped).
  bool named = false;
  // A new thread may not carry its name yet, so the search is repeated for up to 2 seconds (400
  // times 5 ms).
  for (int i = 0; i < 400 && !named; ++i) {
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
      // Linux shows each thread's name in its "comm" file. A thread that ends during the walk
      // leaves an unreadable file and so an empty name, which matches nothing.
      std::ifstream comm(task.path() / "comm");
      std::string name;
      std::getline(comm, name);
      named = named || name == "tmx-analysis";
    }
    if (!named) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_TRUE(named);
  analysis_job::stop_analysis_thread(*e, worker);
  for (int i = 0; i < 2000 && !worker.finished->load(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_TRUE(worker.finished->load());
  // The song is in the table, so a job that did run would send at least "analyzing". That makes
  // the silence checked below proof that the job was dropped and not merely skipped as unknown.
  e->songs.with([&](engine::SongTable& songs) {
    songs[*SongHash::parse("00000000000000f1")].doc.hash = "00000000000000f1";
  });
  engine::submit_job(*e, engine::AnalyzeJob{"00000000000000f1", false});
  // Can be checked at once: the worker has already ended, so nothing is left that could still take
  // the job.
  EXPECT_TRUE(shell->events().empty());
}

}  // namespace
}  // namespace tamrix
