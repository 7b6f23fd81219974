// The analysis road end to end through the test driver: generated audio files are opened with
// open_files, the analysis worker of the real start-up analyses them, and the test follows the
// "song-status" events, the stored analysis file and what get_song hands out.

#include <chrono>
#include <cmath>
#include <algorithm>
#include <numbers>

#include "driver_process.hpp"
#include "records/analysis.hpp"
#include "records/analysis_json.hpp"
#include "storage/data_dir.hpp"

namespace tamrix::test {
namespace {

using Clock = std::chrono::steady_clock;

constexpr auto kPatience = Driver::patience;

// A mono 16-bit PCM WAV file of the samples (clipped to [-1, 1]).
void write_pcm16(const fs::path& path, const std::vector<float>& samples, std::uint32_t rate) {
  std::string bytes;
  const auto put = [&bytes](std::uint32_t v, int size) {
    for (int k = 0; k < size; ++k) bytes.push_back(static_cast<char>((v >> (8 * k)) & 0xFF));
  };
  const auto data_size = static_cast<std::uint32_t>(samples.size() * 2);
  bytes += "RIFF";
  put(36 + data_size, 4);
  bytes += "WAVEfmt ";
  put(16, 4);
  put(1, 2);  // PCM
  put(1, 2);  // mono
  put(rate, 4);
  put(rate * 2, 4);
  put(2, 2);
  put(16, 2);
  bytes += "data";
  put(data_size, 4);
  for (float x : samples) {
    const auto v = static_cast<std::int16_t>(std::lround(std::clamp(x, -1.0f, 1.0f) * 32767.0f));
    put(static_cast<std::uint16_t>(v), 2);
  }
  std::ofstream(path, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

constexpr std::uint32_t kRate = 22050;
constexpr double kBpm = 120.0;

// A drum loop: a kick (a sine sweeping down from 150 Hz) on every beat, a noise snare on beats
// 2 and 4 and a quiet tick on the eighths, from 0.5 s on; the noise comes from a fixed seed.
std::vector<float> drum_loop(double seconds) {
  std::vector<float> x(static_cast<std::size_t>(seconds * kRate), 0.0f);
  std::uint32_t noise_state = 12345;
  const auto noise = [&noise_state] {
    noise_state = noise_state * 1664525u + 1013904223u;
    return static_cast<float>(noise_state >> 8) / static_cast<float>(1u << 23) - 1.0f;
  };
  const auto add = [&](double t, double length, auto&& sound) {
    const auto first = static_cast<std::size_t>(t * kRate);
    for (std::size_t i = 0; i < static_cast<std::size_t>(length * kRate) && first + i < x.size(); ++i) {
      x[first + i] += sound(static_cast<double>(i) / kRate);
    }
  };
  const double period = 60.0 / kBpm;
  for (int beat = 0; 0.5 + beat * period < seconds; ++beat) {
    const double t = 0.5 + beat * period;
    double phase = 0.0;
    add(t, 0.35, [&](double u) {
      phase += 2.0 * std::numbers::pi * (50.0 + 100.0 * std::exp(-u * 25.0)) / kRate;
      return static_cast<float>(0.8 * std::sin(phase) * std::exp(-u * 9.0));
    });
    if (beat % 2 == 1)
      add(t, 0.2, [&](double u) { return 0.45f * noise() * static_cast<float>(std::exp(-u * 18.0)); });
    add(t + period / 2.0, 0.04,
        [&](double u) { return 0.12f * noise() * static_cast<float>(std::exp(-u * 90.0)); });
  }
  return x;
}

// The progress rule of one finished song: "analyzing" 0.01 first, then "analyzing" values rising
// within 0.02..0.99, and one final state; every status before the last is "analyzing".
void expect_progress_road(const std::vector<Json>& list, const std::string& final_state, float final_progress,
                          const std::string& final_error) {
  ASSERT_GE(list.size(), 2u);
  EXPECT_EQ(list.front()["state"], "analyzing");
  EXPECT_EQ(list.front()["progress"].get<float>(), 0.01f);
  EXPECT_EQ(list.front()["error"], "");
  float last = 0.01f;
  for (std::size_t i = 1; i + 1 < list.size(); ++i) {
    EXPECT_EQ(list[i]["state"], "analyzing") << list[i].dump();
    EXPECT_EQ(list[i]["error"], "") << list[i].dump();
    const float p = list[i]["progress"].get<float>();
    EXPECT_GT(p, last) << list[i].dump();
    EXPECT_GE(p, 0.02f);
    EXPECT_LE(p, 0.99f);
    last = p;
  }
  EXPECT_EQ(list.back()["state"], final_state);
  EXPECT_EQ(list.back()["progress"].get<float>(), final_progress);
  EXPECT_EQ(list.back()["error"], final_error);
}

// The stored analysis file of a song, read back.
std::expected<Analysis, std::string> stored_analysis(const fs::path& data, const std::string& hash) {
  const auto checked = SongHash::parse(hash);
  if (!checked) return std::unexpected("no path for " + hash);
  const fs::path path = storage::analysis_path(data, *checked);
  if (!fs::exists(path)) return std::unexpected("no file " + path.string());
  return analysis_from_text(read_text(path));
}

class AnalysisThroughDriver : public ::testing::Test {
 protected:
  AnalysisThroughDriver() {
    write_pcm16(tmp.path() / "loop.wav", drum_loop(8.0), kRate);
    write_pcm16(tmp.path() / "short.wav", drum_loop(1.0), kRate);
    write_pcm16(tmp.path() / "empty.wav", {}, kRate);  // a valid WAV without one sample
    std::ofstream(tmp.path() / "notes.wav") << "these are words, not sound\n";
  }

  // Opens the files in one open_files call and gives their hashes in the same order.
  std::vector<std::string> open(Driver& d, const std::vector<std::string>& names) {
    Json paths = Json::array();
    for (const auto& n : names) paths.push_back((tmp.path() / n).string());
    const Json reply = d.ask(1, "open_files", {{"paths", paths}});
    std::vector<std::string> hashes;
    for (std::size_t i = 0; i < names.size(); ++i) {
      const Json& entry = reply["reply"][i];
      EXPECT_TRUE(entry.contains("hash")) << reply.dump();
      hashes.push_back(entry.value("hash", ""));
    }
    return hashes;
  }

  fs::path data() const { return tmp.path() / "data"; }

  TempDir tmp;
};

TEST_F(AnalysisThroughDriver, SongsEndReadyOrWithTheDecodersError) {
  Json loop_analysis;
  std::string loop;
  {
    Driver d(data());
    EXPECT_EQ(d.next(Clock::now() + kPatience)["event"], "ready");
    const auto hashes = open(d, {"loop.wav", "short.wav", "empty.wav", "notes.wav"});
    ASSERT_EQ(hashes.size(), 4u);
    loop = hashes[0];
    const std::string& short_song = hashes[1];
    d.wait_until_settled(hashes);

    // The drum loop: ready, its analysis stored, and the file reads back as get_song gives it.
    expect_progress_road(d.statuses(loop), "ready", 1.0f, "");
    const auto stored = stored_analysis(data(), loop);
    ASSERT_TRUE(stored.has_value()) << stored.error();
    const Json song = d.ask(2, "get_song", {{"hash", loop}});
    loop_analysis = song["reply"]["analysis"];
    ASSERT_TRUE(loop_analysis.is_object()) << song.dump().substr(0, 400);
    EXPECT_EQ(loop_analysis["beats"].size(), stored->beats.size());
    EXPECT_EQ(loop_analysis["hits"].size(), stored->hits.size());
    EXPECT_EQ(loop_analysis["bpm"].get<double>(), stored->bpm);
    EXPECT_EQ(loop_analysis, analysis_to_value(*stored));
    // What the analysis found in the loop: its length, tempo, beats and kicks.
    EXPECT_DOUBLE_EQ(stored->duration, 8.0);
    EXPECT_EQ(stored->sr, kRate);
    EXPECT_NEAR(stored->bpm, kBpm, 1.0);
    // 15 beats from 0.5 s to 7.5 s, each with a kick.
    EXPECT_GE(stored->beats.size(), 14u);
    EXPECT_GE(std::count_if(stored->hits.begin(), stored->hits.end(),
                            [](const Hit& h) { return h.kind == HitKind::kick; }),
              14);
    EXPECT_EQ(song["reply"]["doc"]["duration"].get<double>(), stored->duration);

    // One second of audio: ready with the short-input record.
    expect_progress_road(d.statuses(short_song), "ready", 1.0f, "");
    const auto brief = stored_analysis(data(), short_song);
    ASSERT_TRUE(brief.has_value()) << brief.error();
    EXPECT_EQ(brief->version, 4u);
    EXPECT_DOUBLE_EQ(brief->duration, 1.0);
    EXPECT_EQ(brief->sr, kRate);
    EXPECT_EQ(brief->bpm, 120.0);
    EXPECT_EQ(brief->beatsPerBar, 4);
    EXPECT_TRUE(brief->tempo.empty());
    EXPECT_TRUE(brief->beats.empty());
    EXPECT_TRUE(brief->hits.empty());
    EXPECT_TRUE(brief->sections.empty());
    EXPECT_TRUE(brief->events.empty());
    EXPECT_FALSE(brief->wave.peak.empty());
    EXPECT_TRUE(brief->wave.low.empty());
    EXPECT_TRUE(brief->wave.mid.empty());
    EXPECT_TRUE(brief->wave.high.empty());
    EXPECT_EQ(brief->tookMs, 0u);
    EXPECT_FALSE(brief->vocals);
    EXPECT_EQ(d.ask(3, "get_song", {{"hash", short_song}})["reply"]["analysis"], analysis_to_value(*brief));

    // No decodable audio: "error" with the decoder's own text, nothing stored, no analysis.
    struct Failed {
      std::size_t index;
      std::string error_prefix;
      bool exact;
    };
    const Failed failures[] = {
        {2, "empty audio", true},                  // a WAV file with no samples
        {3, "unsupported audio format: ", false},  // text under a .wav name; the library's reason follows
    };
    for (const Failed& f : failures) {
      SCOPED_TRACE(f.error_prefix);
      const auto list = d.statuses(hashes[f.index]);
      ASSERT_FALSE(list.empty());
      const std::string error = list.back().value("error", "");
      if (f.exact) {
        EXPECT_EQ(error, f.error_prefix);
      } else {
        EXPECT_TRUE(error.starts_with(f.error_prefix) && error.size() > f.error_prefix.size()) << error;
      }
      expect_progress_road(list, "error", 0.0f, error);
      EXPECT_FALSE(stored_analysis(data(), hashes[f.index]).has_value());
      EXPECT_TRUE(
          d.ask(4 + static_cast<int>(f.index), "get_song", {{"hash", hashes[f.index]}})["reply"]["analysis"]
              .is_null());
    }
  }

  // A second start takes the stored analysis instead of analysing the loop again.
  {
    Driver d(data());
    const Json song = d.ask(1, "get_song", {{"hash", loop}});
    EXPECT_EQ(song["reply"]["analysis"], loop_analysis);
    EXPECT_TRUE(d.statuses(loop).empty());
  }
}

}  // namespace
}  // namespace tamrix::test
