// preview_set and preview_audio through the command table, on generated songs.
#include <cmath>

#include "decode/decode.hpp"
#include "engine/song_store.hpp"
#include "fixture.hpp"
#include "preview/preview.hpp"
#include "signals/signals.hpp"

namespace tamrix::test {
namespace {

using platform::Reply;

using PreviewSetTest = CommandFixture;

// The preview_set tests compare the engine's preview_state and plan_gen before and after a call;
// the preview_audio tests compare the reply with bytes worked out here from the same WAV data.
// Both go through the dispatcher, so argument decoding is covered too.
TEST_F(PreviewSetTest, StoresTheWholeReportWithFromDefaultingToT) {
  struct Case {
    Json from;  // null Json: the key is left out
    bool give_from;
    double stored_from;
  };
  // give_from tells a missing key from an explicit null: both store t, which is 12. A negative
  // value is kept as it is, so -3 stays -3.0.
  const Case cases[] = {
      {nullptr, false, 12.0}, {nullptr, true, 12.0}, {10, true, 10.0}, {-3, true, -3.0}, {2.5, true, 2.5},
  };
  for (const auto& c : cases) {
    Json args{{"hash", "00000000000000aa"}, {"playing", true}, {"t", 12}, {"fire", true}};
    if (c.give_from) args["from"] = c.from;
    const std::uint64_t gen = engine->plan_gen.load();
    // This reading and the one after the call bracket start, which shows it comes from the
    // engine's clock at the time of the call.
    const double before = engine->now();
    EXPECT_EQ(call("preview_set", args), "null");
    const engine::PreviewState p = engine->preview_state.copy();
    EXPECT_EQ(p.hash, "00000000000000aa");
    EXPECT_EQ(p.t, 12.0);
    EXPECT_EQ(p.from, c.stored_from) << c.from.dump();
    EXPECT_TRUE(p.playing);
    EXPECT_TRUE(p.fire);
    EXPECT_GE(p.start, before);
    EXPECT_LE(p.start, engine->now());
    // Only growth is required, so a call may raise the counter by more than one.
    EXPECT_GT(engine->plan_gen.load(), gen) << "the plan is rebuilt";
  }
}

TEST_F(PreviewSetTest, TwoEqualCallsGiveTwoStarts) {
  const Json args{{"hash", "h"}, {"playing", true}, {"t", 1.5}, {"fire", false}};
  call("preview_set", args);
  const double first = engine->preview_state.copy().start;
  // The check below is strict, so the clock must have moved on between the two calls.
  std::this_thread::sleep_for(std::chrono::milliseconds(2));
  call("preview_set", args);
  EXPECT_GT(engine->preview_state.copy().start, first);
}

TEST_F(PreviewSetTest, ABadArgumentChangesNothing) {
  call("preview_set", {{"hash", "keep"}, {"playing", true}, {"t", 4}, {"fire", true}});
  const engine::PreviewState kept = engine->preview_state.copy();
  const std::uint64_t gen = engine->plan_gen.load();
  // Each case has one argument of the wrong type and a valid new hash, so storing the fields
  // before all of them are decoded would show as "other".
  const Json bad[] = {
      {{"hash", "other"}, {"playing", true}, {"t", 1}, {"fire", true}, {"from", "10"}},
      {{"hash", "other"}, {"playing", 1}, {"t", 1}, {"fire", true}},
      {{"hash", "other"}, {"playing", false}, {"t", "1"}, {"fire", true}},
  };
  for (const Json& args : bad) {
    EXPECT_FALSE(rejection("preview_set", args).empty()) << args.dump();
    EXPECT_EQ(engine->preview_state.copy(), kept) << args.dump();
  }
  // Checked once after the loop, since a rise in any of the three calls would still be visible
  // here.
  EXPECT_EQ(engine->plan_gen.load(), gen);
}

// Adds helpers for the real path of a song: bytes to a file, the file to open_files, and the hash
// to preview_audio.
class PreviewAudioTest : public CommandFixture {
 protected:
  // Registers a song file and gives its hash.
  std::string song_file(const std::string& name, const std::vector<std::uint8_t>& bytes) {
    const fs::path path = tmp.path() / name;
    // The unnamed stream closes at the end of this statement, so the file is complete before
    // open_files reads it.
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    const Json reply = call_json("open_files", {{"paths", {path.string()}}});
    drain_jobs();
    // at() throws when the entry has no hash, which ends the test here instead of going on with an
    // empty one.
    return reply.at(0).at("hash").get<std::string>();
  }

  std::vector<std::uint8_t> preview(const std::string& hash) {
    const Reply r = call_reply("preview_audio", Json{{"hash", hash}});
    EXPECT_EQ(r.kind, Reply::Kind::bytes) << r.text;
    return r.bytes;
  }
};

// Two tones of different pitch and level, one per channel, so the mono mix is neither.
std::vector<signals::Samples> channels(std::size_t count, std::uint32_t rate) {
  // Channel 0 gets 220 Hz at 0.4 and channel 1 gets 440 Hz at 0.7.
  std::vector<signals::Samples> out;
  for (std::size_t c = 0; c < count; ++c) {
    signals::Samples s = signals::silence(0.75, rate);
    signals::add_tone(s, rate, 0.0, 0.75, 220.0 * static_cast<double>(c + 1),
                      0.4f + 0.3f * static_cast<float>(c));
    out.push_back(std::move(s));
  }
  return out;
}

TEST_F(PreviewAudioTest, GeneratedSongsGiveTheReductionOfTheirMonoMixExactly) {
  struct Case {
    std::size_t channels;
    std::uint32_t rate;
  };
  // 44100 is exactly twice the preview rate of 22050, while 48000 is about 2.177 times it, so
  // whole and fractional steps are both covered.
  const Case cases[] = {{1, 44'100}, {2, 44'100}, {1, 48'000}, {2, 48'000}};
  for (const auto& c : cases) {
    const auto wav = signals::wav_pcm16(channels(c.channels, c.rate), c.rate);
    const std::string name = "song-" + std::to_string(c.channels) + "-" + std::to_string(c.rate) + ".wav";
    const auto bytes = preview(song_file(name, wav));
    const auto mono = decode::decode_bytes(wav, "wav").value();
    ASSERT_EQ(mono.rate, c.rate);
    // Both sides start from the same WAV bytes, so the comparison can be exact, with no tolerance.
    EXPECT_EQ(bytes, preview::preview_bytes(mono.samples, mono.rate).value()) << name;
    // The size is the header and one 16-bit sample per 1/22050 s of the song.
    const std::size_t n = static_cast<std::size_t>(
        std::trunc(static_cast<double>(mono.samples.size()) / (static_cast<double>(c.rate) / 22'050.0)));
    // For 33075 mono samples at 44100 the step is 2, 16537.5 is cut to 16537, and the reply has 8
    // + 33074 = 33082 bytes.
    EXPECT_EQ(bytes.size(), 8 + 2 * n) << name;
    if (c.channels == 2) {
      // The mix is the mean of both channels: the sample at 1 ms lies between them.
      const auto both = channels(2, c.rate);
      // A file of the first channel alone; an equal preview would mean that the second channel had
      // been dropped.
      const auto left =
          decode::decode_bytes(signals::wav_pcm16(std::span(both).first(1), c.rate), "wav").value();
      EXPECT_NE(bytes, preview::preview_bytes(left.samples, left.rate).value()) << name;
    }
  }
}

TEST_F(PreviewAudioTest, RecorderSongsAreReadFromMemoryWithTheMimeAsHint) {
  const auto wav = signals::wav_pcm16(channels(1, 44'100), 44'100);
  const std::string hash = "0123456789abcdef";
  // No file is written, so the preview can come only from these shared bytes. The song carries the
  // type "audio/wav", while the expected side decodes with the hint "wav".
  engine::add_song(*engine, hash, "Recorder clip", std::make_shared<const std::vector<std::uint8_t>>(wav),
                   "audio/wav", 0.75, "");
  drain_jobs();
  const auto mono = decode::decode_bytes(wav, "wav").value();
  EXPECT_EQ(preview(hash), preview::preview_bytes(mono.samples, mono.rate).value());
}

TEST_F(PreviewAudioTest, FailuresAreTexts) {
  EXPECT_EQ(rejection("preview_audio", Json{{"hash", "fedcba9876543210"}}), "no such song");

  const auto wav = signals::wav_pcm16(channels(1, 22'050), 22'050);
  const std::string moved = song_file("moved.wav", wav);
  // Removed after registration, so the hash is still known and the failure comes from opening the
  // file, not from the song lookup.
  fs::remove(tmp.path() / "moved.wav");
  EXPECT_EQ(rejection("preview_audio", Json{{"hash", moved}}), "No such file or directory (os error 2)");

  const std::vector<std::uint8_t> junk(4096, 0x5A);
  // open_files gives even these undecodable bytes a hash, so the failure appears only when the
  // preview is made. Its wording is left open; it just must not be empty.
  const std::string broken = song_file("broken.wav", junk);
  EXPECT_FALSE(rejection("preview_audio", Json{{"hash", broken}}).empty());
}

}  // namespace
}  // namespace tamrix::test
