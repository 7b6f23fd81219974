/*
 * Runs the whole analysis on generated audio and checks the record it returns and the progress
 * marks it reports on the way. A helper collects both into one value; the self-check track is
 * analysed once and its outcome shared by the fixture's tests, while the other tests build their
 * own songs. Input shorter than two seconds takes an early way out with a reduced record, and
 * longer input goes through every stage. Several tests compare whole records to show that a
 * repeated run, debug output, an unusable hint or worker threads change nothing but the elapsed
 * time.
 */
#include "analysis/analyze.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "analysis/test_track.hpp"
#include "decode/decode.hpp"
#include "signals-structure/songs.hpp"
#include "signals/signals.hpp"

namespace tamrix {
namespace {

using analysis::AnalyzeOptions;

struct Outcome {
  Analysis result;
  std::vector<float> marks;
};

Outcome run(const decode::MonoAudio& audio, AnalyzeOptions options = {}) {
  Outcome r;
  // The callback appends to r.marks while analyze is still running, without a lock, so it relies
  // on reports coming one at a time.
  r.result = analysis::analyze(audio, options, [&](float f) { r.marks.push_back(f); });
  return r;
}

std::vector<float> all_marks() { return {analysis::kProgressMarks.begin(), analysis::kProgressMarks.end()}; }

// The record's own promises: tiling lists, time order, fixed fields.
void expect_well_formed(const Analysis& a) {
  EXPECT_EQ(a.version, 4u);
  EXPECT_FALSE(a.vocals);
  // A failed ASSERT leaves only this helper, not the calling test; it is needed here because
  // front() and back() on an empty list are undefined.
  ASSERT_FALSE(a.tempo.empty());
  EXPECT_EQ(a.tempo.front().start, 0.0);
  EXPECT_EQ(a.tempo.back().end, a.duration);
  // Exact equality on doubles is meant: neighbours must share the very same boundary value, so
  // there is neither a gap nor an overlap, however small.
  for (std::size_t i = 1; i < a.tempo.size(); ++i) EXPECT_EQ(a.tempo[i - 1].end, a.tempo[i].start);
  ASSERT_FALSE(a.sections.empty());
  EXPECT_EQ(a.sections.front().start, 0.0);
  EXPECT_EQ(a.sections.back().end, a.duration);
  for (std::size_t i = 1; i < a.sections.size(); ++i) EXPECT_EQ(a.sections[i - 1].end, a.sections[i].start);
  for (const Section& s : a.sections) {
    EXPECT_GE(s.level, 1);
    EXPECT_LE(s.level, 5);
  }
  // Beats must rise strictly, so two beats at one time fail; the sorted checks on hits and events
  // below allow equal times.
  for (std::size_t i = 1; i < a.beats.size(); ++i) EXPECT_LT(a.beats[i - 1].t, a.beats[i].t);
  for (const Beat& b : a.beats) {
    EXPECT_GE(b.n, 1);
    EXPECT_LE(b.n, a.beatsPerBar);
  }
  EXPECT_TRUE(
      std::is_sorted(a.hits.begin(), a.hits.end(), [](const Hit& x, const Hit& y) { return x.t < y.t; }));
  EXPECT_TRUE(std::is_sorted(a.events.begin(), a.events.end(),
                             [](const Event& x, const Event& y) { return x.start < y.start; }));
  EXPECT_FALSE(a.wave.peak.empty());
  EXPECT_EQ(a.wave.low.size(), a.wave.peak.size());
}

class SelfCheckTrack : public ::testing::Test {
 protected:
  // Runs once before the first test of the suite. If decoding fails, the ASSERT returns early and
  // run_ stays null, which is why each test checks it first.
  static void SetUpTestSuite() {
    auto decoded = decode::decode_bytes(testing::track_wav(testing::track_samples()), "wav");
    ASSERT_TRUE(decoded.has_value()) << decoded.error();
    audio_ = new decode::MonoAudio(std::move(*decoded));
    // SameInputSameRecord repeats the run with default options and expects an equal record, so
    // values set here must keep giving the same result as the defaults.
    AnalyzeOptions options;
    options.hint = std::nullopt;
    options.bpm_min = 55.0;
    options.bpm_max = 215.0;
    options.beats_per_bar = 4;
    run_ = new Outcome(run(*audio_, options));
  }
  static void TearDownTestSuite() {
    delete run_;
    delete audio_;
  }
  static decode::MonoAudio* audio_;
  static Outcome* run_;
};
decode::MonoAudio* SelfCheckTrack::audio_ = nullptr;
Outcome* SelfCheckTrack::run_ = nullptr;

TEST_F(SelfCheckTrack, BeatsTempoAndKicks) {
  ASSERT_NE(run_, nullptr);
  const Analysis& a = run_->result;
  EXPECT_NEAR(a.duration, 30.0, 1e-9);
  EXPECT_EQ(a.sr, 44100u);
  double worst = a.beats.empty() ? 1.0 : 0.0;
  for (const double ref : testing::track_beat_times()) {
    // Starting at 1.0 caps the distance: a reference beat with no tracked beat within a second
    // counts as one second off and fails the 4 ms limit. The search goes from reference to tracked
    // beats, so surplus tracked beats are not noticed here.
    double nearest = 1.0;
    for (const Beat& b : a.beats) nearest = std::min(nearest, std::abs(b.t - ref));
    worst = std::max(worst, nearest);
  }
  EXPECT_LT(worst, 0.004);
  EXPECT_LT(std::abs(a.bpm - 128.0), 0.05) << a.bpm;
  const auto kicks = std::count_if(a.hits.begin(), a.hits.end(),
                                   [](const Hit& h) { return h.kind == HitKind::kick && h.s >= 0.3f; });
  // Up to two beats of the track may go without a strong kick.
  EXPECT_GE(kicks + 2, testing::kTrackBeats);
  RecordProperty("worst_beat_ms", std::to_string(worst * 1000.0));
  RecordProperty("bpm", std::to_string(a.bpm));
  RecordProperty("strong_kicks", std::to_string(kicks));
}

TEST_F(SelfCheckTrack, RecordIsWellFormedAndMarksComeInOrder) {
  ASSERT_NE(run_, nullptr);
  expect_well_formed(run_->result);
  EXPECT_EQ(run_->marks, all_marks());
  EXPECT_EQ(run_->result.beatsPerBar, 4);
  // Hits carry their beat positions: a kick on a reference beat sits on a whole beat.
  for (const Hit& h : run_->result.hits) {
    if (h.kind != HitKind::kick || h.s < 0.3f) continue;
    // The tolerance is in beats: at 128 BPM a beat lasts 468.75 ms, so 0.05 allows about 23 ms
    // either way.
    EXPECT_NEAR(h.b, std::round(h.b), 0.05) << h.t;
    EXPECT_GE(h.p, 0.0f);
    EXPECT_LE(h.p, 1.0f);
  }
}

TEST_F(SelfCheckTrack, SameInputSameRecord) {
  ASSERT_NE(run_, nullptr);
  Outcome again = run(*audio_);
  again.result.tookMs = run_->result.tookMs;
  EXPECT_EQ(again.result, run_->result);
}

// The first four fields name the case and set its input; the last three are the values expected in
// the record. They differ where the input is adjusted, as with a rate of 0 that is reported as 1.
struct ShortCase {
  const char* name;
  std::size_t samples;
  std::uint32_t rate;
  std::uint8_t beats_per_bar;
  double duration;
  std::uint32_t sr;
  std::uint8_t bpb;
};

class ShortInput : public ::testing::TestWithParam<ShortCase> {};

TEST_P(ShortInput, GivesTheShortRecordAndOneMark) {
  const ShortCase& c = GetParam();
  decode::MonoAudio audio;
  audio.rate = c.rate;
  audio.samples.assign(c.samples, 0.0f);
  for (std::size_t i = 0; i < audio.samples.size(); ++i)
    audio.samples[i] = 0.5f * std::sin(0.05f * static_cast<float>(i));
  AnalyzeOptions options;
  options.beats_per_bar = c.beats_per_bar;
  const Outcome r = run(audio, options);
  // A single mark shows that the analysis stopped after its first report instead of running the
  // later stages.
  EXPECT_EQ(r.marks, std::vector<float>{0.02f});
  const Analysis& a = r.result;
  EXPECT_EQ(a.version, 4u);
  EXPECT_DOUBLE_EQ(a.duration, c.duration);
  EXPECT_EQ(a.sr, c.sr);
  EXPECT_EQ(a.bpm, 120.0);
  EXPECT_EQ(a.beatsPerBar, c.bpb);
  EXPECT_TRUE(a.tempo.empty());
  EXPECT_TRUE(a.beats.empty());
  EXPECT_TRUE(a.hits.empty());
  EXPECT_TRUE(a.sections.empty());
  EXPECT_TRUE(a.events.empty());
  EXPECT_EQ(a.tookMs, 0u);
  EXPECT_FALSE(a.vocals);
  // A peak curve is required only when there are samples and a usable rate; the other cases leave
  // it open.
  if (c.samples > 0 && c.rate > 0) {
    EXPECT_FALSE(a.wave.peak.empty());
  }
  // The band curves stay empty even when the peak curve is filled, unlike in a full record, where
  // low is as long as peak.
  EXPECT_TRUE(a.wave.low.empty());
  EXPECT_TRUE(a.wave.mid.empty());
  EXPECT_TRUE(a.wave.high.empty());
}

// The first case lasts 87759 / 44100 = 1.99 s, just below the two seconds that the next test shows
// to be enough. The last three pin the limits for beats per bar: 0 and 1 are raised to 2, and 16
// is lowered to 12.
INSTANTIATE_TEST_SUITE_P(
    Cases, ShortInput,
    ::testing::Values(ShortCase{"just_under_two_seconds", 87759, 44100, 4, 87759.0 / 44100.0, 44100, 4},
                      ShortCase{"rate_zero", 44100 * 3, 0, 4, 0.0, 1, 4},
                      ShortCase{"no_samples", 0, 44100, 4, 0.0, 44100, 4},
                      ShortCase{"bars_of_zero_become_two", 1000, 44100, 0, 1000.0 / 44100.0, 44100, 2},
                      ShortCase{"bars_of_one_become_two", 1000, 44100, 1, 1000.0 / 44100.0, 44100, 2},
                      ShortCase{"bars_of_sixteen_become_twelve", 1000, 44100, 16, 1000.0 / 44100.0, 44100,
                                12}),
    [](const auto& c) { return std::string(c.param.name); });

TEST(Analyze, TwoSecondsRunsEveryStage) {
  decode::MonoAudio audio;
  audio.rate = 22050;
  audio.samples = signals::silence(2.0, audio.rate);
  signals::add_drums(audio.samples, audio.rate, signals::beat_times({{120, 4}}, 0.1));
  const Outcome r = run(audio);
  EXPECT_EQ(r.marks, all_marks());
  EXPECT_DOUBLE_EQ(r.result.duration, 2.0);
  // Fewer than 4 bar starts: one verse section over the whole song.
  ASSERT_EQ(r.result.sections.size(), 1u);
  EXPECT_EQ(r.result.sections[0], analysis::whole_song_section(2.0));
  EXPECT_EQ(r.result.sections[0].level, 3);
  EXPECT_EQ(r.result.sections[0].kind, SectionKind::verse);
}

TEST(Analyze, EmptyProgressFunctionIsAllowed) {
  decode::MonoAudio audio;
  audio.rate = 8000;
  audio.samples = signals::silence(2.5, audio.rate);
  // The last argument is an empty function, so analyze must get through without calling it. The
  // song is pure silence, which must still yield at least one tempo segment.
  const Analysis a = analysis::analyze(audio, {}, {});
  EXPECT_DOUBLE_EQ(a.duration, 2.5);
  ASSERT_FALSE(a.tempo.empty());
}

// Length decides, not speed or position: in the last list the segments last 5, 10 and 10 s, so the
// tie between 110 and 90 goes to the later one, 90. An empty list falls back to 120, the tempo the
// short record also carries.
TEST(MainBpm, LongestSegmentWinsAndLaterWinsTies) {
  EXPECT_EQ(analysis::main_bpm({}), 120.0);
  const std::vector<TempoSeg> equal{{0.0, 10.0, 120.0}, {10.0, 20.0, 130.0}};
  EXPECT_EQ(analysis::main_bpm(equal), 130.0);
  const std::vector<TempoSeg> longer_first{{0.0, 12.0, 120.0}, {12.0, 20.0, 130.0}};
  EXPECT_EQ(analysis::main_bpm(longer_first), 120.0);
  const std::vector<TempoSeg> three{{0.0, 5.0, 100.0}, {5.0, 15.0, 110.0}, {15.0, 25.0, 90.0}};
  EXPECT_EQ(analysis::main_bpm(three), 90.0);
}

// A few bars of kicks and snares: enough snare hits for the debug lines.
decode::MonoAudio snare_song() {
  // Seven beats half a second apart from 0.25 s put the last at 3.25 s, inside the four seconds
  // and well over the short-input limit.
  decode::MonoAudio audio;
  audio.rate = 22050;
  audio.samples = signals::silence(4.0, audio.rate);
  signals::add_drums(audio.samples, audio.rate, signals::beat_times({{120, 7}}, 0.25));
  return audio;
}

TEST(Analyze, DebugLinesOnlyWithTheSwitch) {
  const decode::MonoAudio audio = snare_song();
  ::testing::internal::CaptureStderr();
  const Analysis quiet = analysis::analyze(audio, {}, {});
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");

  AnalyzeOptions debug;
  std::string text;
  // The sink joins the lines without adding a separator, so the newline checked below has to come
  // from analyze itself. It holds text by reference, so text must outlive the run.
  debug.debug_line = [&text](std::string_view line) { text += line; };
  ::testing::internal::CaptureStderr();
  const Analysis loud = analysis::analyze(audio, debug, {});
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");  // the caller prints the lines, if at all

  const auto snares = std::count_if(quiet.hits.begin(), quiet.hits.end(), [](const Hit& h) {
    return h.kind == HitKind::snare || h.kind == HitKind::clap;
  });
  ASSERT_GT(snares, 0);
  std::size_t lines = 0;
  // Stepping on by one after each match keeps find from returning the same place again. The count
  // must equal the snare and clap hits together, one line for each.
  for (std::size_t at = 0; (at = text.find("snare-band ", at)) != std::string::npos; ++at) ++lines;
  EXPECT_EQ(lines, static_cast<std::size_t>(snares));
  // With a start position of 0, rfind can match only at the very beginning, so this tests that the
  // text starts with the prefix.
  EXPECT_EQ(text.rfind("snare-band ", 0), 0u) << text;
  EXPECT_EQ(text.back(), '\n');
  EXPECT_EQ(text.find("[Tamrix]"), std::string::npos);
  Analysis same = loud;
  same.tookMs = quiet.tookMs;
  EXPECT_EQ(same, quiet);
}

TEST(Analyze, TookMsIsTheClocksTimeAcrossTheAnalysis) {
  const decode::MonoAudio audio = snare_song();
  EXPECT_EQ(analysis::analyze(audio, {}, {}).tookMs, 0u);  // no clock: no time
  // A clock that moves on by a fixed step at each reading: the step's whole milliseconds.
  for (const std::int64_t step_ns : {0LL, 999'999LL, 1'999'600LL, 2'500'000'000LL}) {
    AnalyzeOptions timed;
    // A start other than zero tells elapsed time from a raw reading: with a step of 0 the result
    // must be 0, not 5 ms.
    std::int64_t now = 5'000'000;
    timed.clock = [&now, step_ns] {
      const std::chrono::nanoseconds at(now);
      now += step_ns;
      return at;
    };
    // The result equals one step only if a single step separates the two readings used; one more
    // reading between them would double it. Part milliseconds are dropped: 999,999 ns gives 0 and
    // 1,999,600 ns gives 1.
    EXPECT_EQ(analysis::analyze(audio, timed, {}).tookMs, static_cast<std::uint64_t>(step_ns / 1'000'000))
        << step_ns;
  }
  // Short input keeps 0 whatever the clock says.
  decode::MonoAudio blip;
  blip.rate = 8000;
  blip.samples = signals::silence(0.5, blip.rate);
  AnalyzeOptions timed;
  std::int64_t now = 0;
  // Each reading jumps three seconds, so any measured difference would show as at least 3000 ms.
  timed.clock = [&now] { return std::chrono::nanoseconds(now += 3'000'000'000LL); };
  EXPECT_EQ(analysis::analyze(blip, timed, {}).tookMs, 0u);
}

TEST(Analyze, UnusableTempoHintIsIgnored) {
  const decode::MonoAudio audio = snare_song();
  AnalyzeOptions none;
  AnalyzeOptions nan;
  // This hint does hold a value, so checking for presence alone would let it through; NaN also
  // compares false with every number.
  nan.hint = std::nan("");
  AnalyzeOptions zero;
  zero.hint = 0.0;
  Analysis a = analysis::analyze(audio, none, {});
  Analysis b = analysis::analyze(audio, nan, {});
  Analysis c = analysis::analyze(audio, zero, {});
  b.tookMs = c.tookMs = a.tookMs;
  EXPECT_EQ(a, b);
  EXPECT_EQ(a, c);
}

TEST(Analyze, WorkersGiveTheSameRecordAndMarks) {
  // Spread over worker threads, the analysis must give exactly the serial record, and the
  // progress marks in the same order, none of them at once. Songs at two rates, the longer one
  // several rounds of the refiner's blocks long, and a bar of three.
  std::atomic<int> reporting{0};
  // Starts one thread per task index and joins them all before returning, which keeps the task
  // reference valid for as long as a thread uses it.
  const auto runner = [](std::size_t count, const std::function<void(std::size_t)>& task) {
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < count; ++i) threads.emplace_back([&task, i] { task(i); });
    for (auto& t : threads) t.join();
  };
  using signals::SongPart;
  const std::vector<SongPart> parts = {
      {.bars = 4, .gain = 0.3f, .kick = false, .hats = true, .pad = true},
      {.bars = 8, .gain = 0.7f, .snare = true, .bass = true},
      {.bars = 4, .gain = 0.8f, .snare = true, .roll_bars = 2, .rising_noise = true, .fill = true},
      {.bars = 8, .gain = 1.0f, .clap = true, .bass = true, .pad = true, .crash = true}};
  struct Case {
    std::uint32_t rate;
    std::uint8_t bpb;
  };
  for (const Case c : {Case{22050, 4}, Case{44100, 4}, Case{44100, 3}}) {
    const signals::Song song = signals::make_song(parts, 126.0, c.rate, 0.2, 0.4, c.bpb);
    decode::MonoAudio audio;
    audio.rate = song.rate;
    audio.samples = song.samples;
    AnalyzeOptions options;
    options.beats_per_bar = c.bpb;
    // Taken before options.tasks is set, so this is the run without workers that both widths are
    // compared with.
    const Outcome serial = run(audio, options);
    for (const std::size_t width : {std::size_t{2}, std::size_t{7}}) {
      options.tasks = {runner, width};
      std::vector<float> marks;
      const Analysis spread = analysis::analyze(audio, options, [&](float f) {
        // fetch_add returns the count before adding, so anything but 0 means another report was
        // still in progress. The unlocked push_back depends on the same rule.
        EXPECT_EQ(reporting.fetch_add(1), 0);
        marks.push_back(f);
        reporting.fetch_sub(1);
      });
      // The elapsed time needs no evening out, as no clock is set and it stays 0. The beats per
      // bar are widened to int because a uint8_t would print as a character.
      EXPECT_TRUE(spread == serial.result) << c.rate << " " << int{c.bpb} << " " << width;
      EXPECT_EQ(marks, serial.marks);
    }
    EXPECT_EQ(serial.marks, all_marks());
  }
}

}  // namespace
}  // namespace tamrix
