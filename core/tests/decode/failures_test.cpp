// Bad, hostile and unusual input: clear error texts, partial results where they make sense.
#include "decode/decode.hpp"

#include <gtest/gtest.h>

#include <sys/inotify.h>

#include <algorithm>
#include <limits>
#include <random>
#include <thread>

#include "decode/fixtures.hpp"

namespace tamrix::decode::test {
namespace {

// Gives the many prefix checks below one short form, since the tail of an error text may vary.
bool starts_with(const std::string& text, std::string_view prefix) { return text.starts_with(prefix); }

// A sawtooth with a period of 200 frames, running from -100/128 to 99/128 before scaling. The
// index is cast to int before 100 is subtracted, because the unsigned type would wrap for the
// first hundred frames. Scales such as 0.5 or 0.75 keep the values exact in float, so tests can
// compare samples with ==.
std::vector<float> ramp(std::size_t frames, float scale) {
  std::vector<float> out(frames);
  for (std::size_t i = 0; i < frames; ++i)
    out[i] = scale * static_cast<float>(static_cast<int>(i % 200) - 100) / 128.0f;
  return out;
}

// Records what the decode loop hands a sink.
struct RecordingSink final : Sink {
  // One entry per call, so a test can check how often the loop reserves as well as how much.
  std::vector<std::size_t> reserves;
  // Counts single floats, not frames: a stereo file adds two per frame.
  std::size_t values = 0;
  void push(std::span<const float> v, std::size_t) override { values += v.size(); }
  void reserve(std::size_t frames) override { reserves.push_back(frames); }
};

TEST(DecodeFailures, EmptyBytesAreAnUnsupportedFormat) {
  for (std::optional<std::string_view> hint :
       {std::optional<std::string_view>{}, {"wav"}, {"mp3"}, {"mp4"}}) {
    auto mono = decode_bytes({}, hint);
    ASSERT_FALSE(mono);
    EXPECT_TRUE(starts_with(mono.error(), "unsupported audio format: ")) << mono.error();
    // The prefix alone is not enough; some reason must follow it.
    EXPECT_GT(mono.error().size(), std::string_view{"unsupported audio format: "}.size());
    auto stereo = decode_stereo_bytes({}, hint);
    ASSERT_FALSE(stereo);
    // Both entry points must report the same text for the same input.
    EXPECT_EQ(stereo.error(), mono.error());
  }
}

// Random input may either fail or decode, so the test fixes only what holds in both cases: a known
// error text or finite samples. The seed is constant and mt19937 is fully specified by the
// standard, so a failure can be reproduced.
TEST(DecodeFailures, RandomBytesFailWithAKnownText) {
  std::mt19937 rng(1234);
  for (std::size_t size : {1u, 16u, 1000u, 65'536u, 300'000u}) {
    std::vector<std::uint8_t> bytes(size);
    for (auto& b : bytes) b = static_cast<std::uint8_t>(rng());
    for (const char* hint : {"mp3", "wav", "mp4", "ogg"}) {
      auto r = decode_bytes(bytes, hint);
      if (!r) {
        EXPECT_TRUE(is_known_error(r.error())) << r.error();
      } else {
        // Noise that happens to look like an MPEG stream may decode; it must still be clean.
        for (float v : r->samples) ASSERT_TRUE(std::isfinite(v));
      }
    }
  }
}

// The header is valid and declares two channels, but there are no frames. That must come back as
// an error, not as a successful result with empty vectors.
TEST(DecodeFailures, ZeroLengthAudioIsEmpty) {
  const auto wav = wav_bytes({std::vector<float>{}, std::vector<float>{}}, kRate, WavSamples::s16);
  auto mono = decode_bytes(wav, "wav");
  ASSERT_FALSE(mono);
  EXPECT_EQ(mono.error(), "empty audio");
  auto stereo = decode_stereo_bytes(wav, "wav");
  ASSERT_FALSE(stereo);
  EXPECT_EQ(stereo.error(), "empty audio");
}

TEST(DecodeFailures, VideoWithoutSoundHasNoAudioTrack) {
  TempDir dir;
  const auto path = dir / "video.mp4";
  // A valid MP4 with a single video stream, so the container opens and the failure comes from the
  // search for sound.
  ASSERT_TRUE(ffmpeg("-f lavfi -i color=c=black:s=32x32:d=0.2 -c:v mpeg4 " + shell_quote(path.string())));
  auto r = decode_bytes(read_file(path), ext_hint("video.mp4"));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "no audio track");
}

TEST(DecodeFailures, CodecWithoutDecoderIsUnsupported) {
  // A QuickTime file whose sound track claims MPEG-H 3D audio, for which FFmpeg has no decoder.
  TempDir dir;
  const auto path = dir / "pcm.mov";
  ASSERT_TRUE(ffmpeg("-f lavfi -i sine=d=0.1 -c:a pcm_s16le " + shell_quote(path.string())));
  auto bytes = read_file(path);
  const std::string_view text{reinterpret_cast<const char*>(bytes.data()), bytes.size()};
  // The codec tag sits inside the stsd box, so the search for it starts there and cannot hit the
  // same four letters earlier in the file.
  const std::size_t stsd = text.find("stsd");
  ASSERT_NE(stsd, std::string_view::npos);
  const std::size_t tag = text.find("sowt", stsd);
  ASSERT_NE(tag, std::string_view::npos);
  // The new tag is as long as the old one, so the box sizes and offsets around it stay valid and
  // only the codec changes.
  std::copy_n("mhm1", 4, bytes.begin() + static_cast<long>(tag));
  auto r = decode_bytes(bytes, "mp4");
  ASSERT_FALSE(r);
  EXPECT_TRUE(starts_with(r.error(), "unsupported codec: ")) << r.error();
}

TEST(DecodeFailures, TruncatedWavKeepsTheAudioBeforeTheBreak) {
  const auto left = ramp(20'000, 1.0f), right = ramp(20'000, -0.5f);
  auto wav = wav_bytes({left, right}, kRate, WavSamples::s16);
  // 44 header bytes, 12,345 whole frames of 4 bytes, then 3 bytes of the next frame. The partial
  // frame must be dropped, which leaves exactly 12,345 frames.
  wav.resize(44 + 4 * 12'345 + 3);  // breaks off inside a frame
  auto r = decode_stereo_bytes(wav, "wav");
  ASSERT_TRUE(r) << r.error();
  ASSERT_EQ(r->left.size(), 12'345u);
  for (std::size_t i = 0; i < r->left.size(); ++i) {
    // The tolerance is just over one 16-bit step (1/32768), enough for the rounding when the
    // fixture was written.
    ASSERT_NEAR(r->left[i], left[i], 1.0 / 32'000) << i;
    ASSERT_NEAR(r->right[i], right[i], 1.0 / 32'000) << i;
  }
}

struct TruncCase {
  const char* file;
  const char* args;
};

TEST(DecodeFailures, TruncatedCompressedFilesKeepTheAudioBeforeTheBreak) {
  TempDir dir;
  // A tone with some noise, so the audio and not the headers fills most of each file.
  std::vector<float> source = tone(4 * kRate, kRate, {{440.0, 0.5}, {2500.0, 0.1}});
  std::minstd_rand noise(7);
  // noise() % 2001 gives 0 to 2000, which maps to -1 to 1 and then to at most 0.1 either way.
  for (float& v : source) v += 0.1f * (static_cast<float>(noise() % 2001) / 1000.0f - 1.0f);
  write_file(dir / "source.wav", wav_bytes({source}, kRate, WavSamples::s16));
  const TruncCase cases[] = {
      {"t.mp3", "-c:a libmp3lame -b:a 128k"},
      {"t.flac", "-c:a flac"},
      {"t.ogg", "-c:a libvorbis"},
      {"t.m4a", "-c:a aac -movflags +faststart"},  // index first, so the samples break off
      {"t.aiff", "-c:a pcm_s16be"},
      {"t.caf", "-c:a pcm_s16le"},  // (ALAC in CAF keeps its packet table at the end)
  };
  for (const auto& c : cases) {
    const auto path = dir / c.file;
    ASSERT_TRUE(ffmpeg("-i " + shell_quote((dir / "source.wav").string()) + " " + c.args + " " +
                       shell_quote(path.string())));
    auto bytes = read_file(path);
    // Half the bytes are cut off without touching the headers, so they still describe the full
    // four seconds.
    bytes.resize(bytes.size() / 2);
    auto r = decode_bytes(bytes, ext_hint(c.file));
    ASSERT_TRUE(r) << c.file << ": " << r.error();
    // Roughly the first two seconds of four: headers, the index and whole Ogg pages
    // lost at the break make the halves uneven.
    EXPECT_GT(r->samples.size(), kRate) << c.file;
    // The upper bound catches a decoder that fills the lost part up to the declared length, since
    // that would give about 4 * kRate samples.
    EXPECT_LT(r->samples.size(), 3 * kRate) << c.file;
    const Match m = compare(r->samples, source, 0);
    // The length alone would also accept garbage, so the surviving audio is compared with the
    // source; the margin leaves room for the lossy codecs.
    EXPECT_LT(m.rel_rms, 0.2) << c.file;
  }
}

TEST(DecodeFailures, NonFiniteSamplesBecomeZero) {
  const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
  // Frames 1 to 3 are broken on the left only and frame 4 on the right only, so the test shows how
  // damage on one side affects the other.
  const std::vector<float> left{0.5f, nan, inf, -inf, 0.25f};
  const std::vector<float> right{0.5f, 0.5f, 0.5f, 0.5f, nan};
  const auto wav = wav_bytes({left, right}, kRate, WavSamples::f32);
  auto mono = decode_bytes(wav, "wav");
  ASSERT_TRUE(mono) << mono.error();
  // One bad channel silences the whole mono sample: frame 1 mixes NaN with 0.5 and gives 0, not
  // the 0.25 that zeroing before the mix would give.
  EXPECT_EQ(mono->samples, (std::vector<float>{0.5f, 0.0f, 0.0f, 0.0f, 0.0f}));
  auto stereo = decode_stereo_bytes(wav, "wav");
  ASSERT_TRUE(stereo) << stereo.error();
  // Stereo cleans each side by itself, so the finite partner of a bad sample survives: frame 4
  // keeps 0.25 on the left while the right becomes 0.
  EXPECT_EQ(stereo->left, (std::vector<float>{0.5f, 0.0f, 0.0f, 0.0f, 0.25f}));
  EXPECT_EQ(stereo->right, (std::vector<float>{0.5f, 0.5f, 0.5f, 0.5f, 0.0f}));
}

TEST(DecodeChannels, MonoFileGivesEqualSides) {
  const auto signal = ramp(5'000, 0.75f);
  const auto wav = wav_bytes({signal}, 22'050, WavSamples::f32);
  auto stereo = decode_stereo_bytes(wav, "wav");
  ASSERT_TRUE(stereo) << stereo.error();
  // The file's own rate is reported; nothing is resampled to kRate.
  EXPECT_EQ(stereo->rate, 22'050u);
  EXPECT_EQ(stereo->left, signal);
  EXPECT_EQ(stereo->right, signal);
  auto mono = decode_bytes(wav, "wav");
  ASSERT_TRUE(mono) << mono.error();
  EXPECT_EQ(mono->samples, signal);
}

TEST(DecodeChannels, SixChannelsMeanForMonoFirstTwoForStereo) {
  std::vector<std::vector<float>> channels;
  // Each channel has its own scale, 0.1 to 0.6, so a swapped or dropped channel changes the
  // result. In frame 0 the mean is -0.78125 * 0.35, about -0.273.
  for (int c = 0; c < 6; ++c) channels.push_back(ramp(3'000, 0.1f * static_cast<float>(c + 1)));
  const auto wav = wav_bytes(channels, 48'000, WavSamples::f32);
  auto mono = decode_bytes(wav, "wav");
  ASSERT_TRUE(mono) << mono.error();
  EXPECT_EQ(mono->rate, 48'000u);
  ASSERT_EQ(mono->samples.size(), 3'000u);
  for (std::size_t i = 0; i < 3'000; ++i) {
    float sum = 0.0f;
    for (const auto& c : channels) sum += c[i];
    // An exact comparison, so the mix must add in channel order and multiply by the float 1/6.
    // Dividing by 6 or adding in another order can change the last bit and fail here.
    ASSERT_EQ(mono->samples[i], sum * (1.0f / 6.0f)) << i;
  }
  auto stereo = decode_stereo_bytes(wav, "wav");
  ASSERT_TRUE(stereo) << stereo.error();
  // Stereo takes the first two channels untouched, with no downmix of the other four.
  EXPECT_EQ(stereo->left, channels[0]);
  EXPECT_EQ(stereo->right, channels[1]);
}

TEST(DecodeProbe, ContentWinsOverAWrongHintAndMimeHintsWork) {
  const auto signal = ramp(4'000, 0.5f);
  const auto wav = wav_bytes({signal}, kRate, WavSamples::f32);
  // No hint, hints for other real formats, a meaningless one and a playlist one: the WAV must
  // decode to the same samples under all of them.
  for (std::optional<std::string_view> hint :
       {std::optional<std::string_view>{}, {"mp3"}, {"flac"}, {"x/y"}, {"m3u8"}}) {
    auto r = decode_bytes(wav, hint);
    ASSERT_TRUE(r) << (hint ? *hint : "none") << ": " << r.error();
    EXPECT_EQ(r->samples, signal);
  }
  // The spaces check that the hint is trimmed before it is looked up as a MIME type.
  auto r = decode_bytes(wav, ext_hint(" audio/x-wav "));
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->samples, signal);
}

// An IMA ADPCM WAV whose blocks are each one packet of the WAV reader; the
// blocks listed in `damaged` carry a step index out of range, which the decoder
// reports as damaged data.
std::vector<std::uint8_t> ima_wav(std::size_t blocks, std::size_t damaged_from, std::size_t damaged_count) {
  constexpr std::uint32_t block_align = 2052;  // over half the reader's 4096-byte packets: one block each
  // The 4-byte block header carries the first sample and each later byte holds two 4-bit ones:
  // 2048 * 2 + 1 = 4097.
  constexpr std::uint32_t samples_per_block = (block_align - 4) * 2 + 1;
  std::vector<std::uint8_t> out;
  const std::uint32_t data_size = static_cast<std::uint32_t>(blocks * block_align);
  put_tag(out, "RIFF");
  // The bytes after the size field: "WAVE", the format chunk with its header (8 + 20), the data
  // header (8) and the data.
  put_u32(out, 4 + 8 + 20 + 8 + data_size);
  put_tag(out, "WAVE");
  put_tag(out, "fmt ");
  put_u32(out, 20);
  put_u16(out, 0x11);  // IMA ADPCM
  put_u16(out, 1);
  put_u32(out, 8'000);
  // The average byte rate, rounded down: 8000 * 2052 / 4097 is 4006.
  put_u32(out, 8'000 * block_align / samples_per_block);
  put_u16(out, block_align);
  put_u16(out, 4);
  // Size of the format extension that follows, which is the two-byte samples per block; together
  // they take the chunk from 16 to 20 bytes.
  put_u16(out, 2);
  put_u16(out, samples_per_block);
  put_tag(out, "data");
  put_u32(out, data_size);
  for (std::size_t b = 0; b < blocks; ++b) {
    // Half-open range: from 5 with a count of 2,000, blocks 5 to 2,004 are damaged.
    const bool bad = b >= damaged_from && b < damaged_from + damaged_count;
    put_u16(out, 0);                // predictor
    out.push_back(bad ? 100 : 20);  // step index, valid up to 88
    out.push_back(0);
    // The filler varies with the block number and wraps at 256.
    for (std::uint32_t i = 4; i < block_align; ++i) out.push_back(static_cast<std::uint8_t>(0x17 + b));
  }
  return out;
}

TEST(DecodeErrors, TwoThousandDamagedPacketsPassTheNextOneFails) {
  auto ok = decode_bytes(ima_wav(2'010, 5, 2'000), "wav");
  ASSERT_TRUE(ok) << ok.error();
  // Damaged blocks add no samples, not even silence: only the 10 intact blocks of 2,010 count,
  // giving 40,970 samples.
  EXPECT_EQ(ok->samples.size(), 10u * 4097u);
  // The same 10 intact blocks with one more damaged one, so only the error count differs from the
  // case above.
  auto bad = decode_bytes(ima_wav(2'011, 5, 2'001), "wav");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error(), "too many decode errors");
  // The count runs over the whole file, not over a run of damaged packets.
  auto split = decode_bytes(ima_wav(2'020, 5, 1'000), "wav");
  ASSERT_TRUE(split) << split.error();
}

TEST(DecodeReserve, DeclaredLengthIsReservedUpToTheCap) {
  {
    // An honest header: exactly its frames.
    ByteSource source{wav_bytes({ramp(44'100, 0.5f)}, kRate, WavSamples::s16)};
    RecordingSink sink;
    auto rate = decode_into(source, "wav", sink);
    ASSERT_TRUE(rate) << rate.error();
    EXPECT_EQ(*rate, kRate);
    // Comparing the whole list also proves that reserve is called exactly once.
    EXPECT_EQ(sink.reserves, (std::vector<std::size_t>{44'100}));
    EXPECT_EQ(sink.values, 44'100u);
  }
  {
    // A FLAC stream claiming 1,000,000,000 frames, over enough bytes (noise) to
    // make the claim plausible: the sink reserves the cap only.
    TempDir dir;
    const auto path = dir / "noise.flac";
    ASSERT_TRUE(
        ffmpeg("-f lavfi -i anoisesrc=d=24:r=44100:a=0.5:seed=3 -ac 2 -c:a flac -compression_level 0 " +
               shell_quote(path.string())));
    auto flac = read_file(path);
    // The reservation is also limited by the file size. The file must be big enough for that limit
    // to lie above the cap, or the check below would not test the cap.
    ASSERT_GT(flac.size(), kMaxReserveFrames / kReserveFramesPerByte);
    ASSERT_EQ(std::string(flac.begin(), flac.begin() + 4), "fLaC");
    // STREAMINFO starts at byte 8; its 36-bit total sample count ends at byte 8 + 17.
    const std::uint64_t total = 1'000'000'000;
    // This byte is shared: its upper four bits belong to the sample size and must be kept, while
    // the lower four are the top bits of the total. For 1,000,000,000 they are 0.
    flac[8 + 13] = static_cast<std::uint8_t>((flac[8 + 13] & 0xF0) | ((total >> 32) & 0x0F));
    // The other 32 bits are big-endian: 0x3B9ACA00 is written as 3B 9A CA 00.
    for (int i = 0; i < 4; ++i) flac[8 + 14 + i] = static_cast<std::uint8_t>(total >> (24 - 8 * i));
    ByteSource source{std::move(flac)};
    RecordingSink sink;
    auto rate = decode_into(source, "flac", sink);
    ASSERT_TRUE(rate) << rate.error();
    EXPECT_EQ(sink.reserves, (std::vector<std::size_t>{kMaxReserveFrames}));
    // The false total does not change what is decoded: 24 s of stereo at 44.1 kHz give 2,116,800
    // values.
    EXPECT_EQ(sink.values, 2u * 24u * 44'100u);
  }
  {
    // The same claim from a tiny file reserves no more than its bytes can hold.
    const auto wav = wav_bytes({std::vector<float>(100, 0.25f)}, kRate, WavSamples::s16, 1'000'000'000);
    const std::size_t size = wav.size();
    ByteSource source{wav};
    RecordingSink sink;
    ASSERT_TRUE(decode_into(source, "wav", sink));
    // Making no reservation at all is allowed too; only a second call or an oversized one fails.
    ASSERT_LE(sink.reserves.size(), 1u);
    // The limit grows with the file's size, plus a fixed allowance of 65,536 frames, and so stays
    // far below the billion frames claimed.
    for (std::size_t n : sink.reserves) EXPECT_LE(n, kReserveFramesPerByte * size + 65'536);
    EXPECT_EQ(sink.values, 100u);
  }
}

TEST(DecodeThreads, CallsOnSeveralThreadsAtOnceGiveTheSameResults) {
  TempDir dir;
  write_file(dir / "source.wav", wav_bytes({tone(kRate / 2, kRate, {{440.0, 0.5}})}, kRate, WavSamples::s16));
  ASSERT_TRUE(ffmpeg("-i " + shell_quote((dir / "source.wav").string()) + " -c:a flac " +
                     shell_quote((dir / "t.flac").string())));
  ASSERT_TRUE(ffmpeg("-i " + shell_quote((dir / "source.wav").string()) + " -c:a libmp3lame " +
                     shell_quote((dir / "t.mp3").string())));
  const auto flac = read_file(dir / "t.flac"), mp3 = read_file(dir / "t.mp3");
  const auto flac_once = decode_bytes(flac, "flac"), mp3_once = decode_bytes(mp3, "mp3");
  // The threads dereference both reference results, so these must exist before any thread starts.
  ASSERT_TRUE(flac_once && mp3_once);
  // One counter per thread, sized up front, so the threads write to separate elements and need no
  // lock.
  std::vector<int> same(4, 0);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 5; ++i) {
        // Threads with even and odd numbers begin on different formats and switch each round, so
        // FLAC and MP3 decoding overlap.
        const bool use_flac = (t + i) % 2 == 0;
        auto r = use_flac ? decode_bytes(flac, "flac") : decode_bytes(mp3, "mp3");
        // Threads only count matches; a failed decode leaves the counter short, and the check
        // after the joins reports it.
        if (r && r->samples == (use_flac ? flac_once : mp3_once)->samples) ++same[t];
      }
    });
  }
  // The counters may be read only after all threads have finished.
  for (auto& th : threads) th.join();
  EXPECT_EQ(same, (std::vector<int>{5, 5, 5, 5}));
}

// Watches a file for being opened or read while the decoder runs.
class OpenWatch {
 public:
  // Non-blocking, so touched() returns at once when no event is queued instead of waiting for one.
  explicit OpenWatch(const fs::path& path) : fd_(inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
    if (fd_ >= 0) inotify_add_watch(fd_, path.c_str(), IN_OPEN | IN_ACCESS);
  }
  ~OpenWatch() {
    if (fd_ >= 0) ::close(fd_);
  }
  bool ok() const { return fd_ >= 0; }
  // Reading takes events off the queue, so a second call reports only what happened since the
  // first. With nothing queued, read returns -1 and the result is false.
  bool touched() const {
    // The kernel writes inotify_event records into the buffer, which is aligned for them and has
    // room for many.
    alignas(inotify_event) char buf[4096];
    return ::read(fd_, buf, sizeof buf) > 0;
  }

 private:
  // Owned by this object and closed in the destructor; negative when inotify could not be set up.
  int fd_;
};

TEST(DecodeHostile, PlaylistsAndScriptsNeverOpenWhatTheyName) {
  TempDir dir;
  const fs::path target = dir / "target.wav";
  // The target is a real, playable WAV, so a decoder that followed a reference would succeed and
  // be noticed.
  write_file(target, wav_bytes({ramp(4'410, 0.5f)}, kRate, WavSamples::s16));
  const std::string abs = target.string();
  struct HostileCase {
    const char* label;
    std::string text;
    // Null means that no hint is passed, leaving detection to the content alone.
    const char* hint;
  };
  const HostileCase cases[] = {
      {"hls absolute", "#EXTM3U\n#EXT-X-TARGETDURATION:10\n#EXTINF:10,\n" + abs + "\n#EXT-X-ENDLIST\n",
       "m3u8"},
      {"hls file url", "#EXTM3U\n#EXT-X-TARGETDURATION:10\n#EXTINF:10,\nfile://" + abs + "\n#EXT-X-ENDLIST\n",
       "m3u8"},
      {"hls relative", "#EXTM3U\n#EXTINF:10,\ntarget.wav\n#EXT-X-ENDLIST\n", "m3u8"},
      {"hls without hint", "#EXTM3U\n#EXTINF:10,\n" + abs + "\n#EXT-X-ENDLIST\n", nullptr},
      {"concat", "ffconcat version 1.0\nfile '" + abs + "'\n", "ffconcat"},
      {"concat as wav", "ffconcat version 1.0\nfile '" + abs + "'\n", "wav"},
      {"plain list", abs + "\n", "m3u"},
      {"dash",
       "<?xml version=\"1.0\"?><MPD xmlns=\"urn:mpeg:dash:schema:mpd:2011\"><Period><AdaptationSet>"
       "<Representation><BaseURL>" +
           abs + "</BaseURL></Representation></AdaptationSet></Period></MPD>",
       "mpd"},
      {"sdp", "v=0\no=- 0 0 IN IP4 127.0.0.1\ns=x\nc=IN IP4 127.0.0.1\nt=0 0\nm=audio 5004 RTP/AVP 0\n",
       "sdp"},
  };
  for (const auto& c : cases) {
    // A new watch for each case, made after the target was written, so neither the setup nor an
    // earlier case can leave events in it.
    OpenWatch watch{target};
    ASSERT_TRUE(watch.ok());
    std::vector<std::uint8_t> bytes(c.text.begin(), c.text.end());
    auto r = decode_bytes(bytes, c.hint ? std::optional<std::string_view>{c.hint} : std::nullopt);
    ASSERT_FALSE(r) << c.label;
    EXPECT_TRUE(starts_with(r.error(), "unsupported audio format: ")) << c.label << ": " << r.error();
    // Checked apart from the error, because a decoder could open the named file and still fail
    // afterwards with the expected text.
    EXPECT_FALSE(watch.touched()) << c.label << " opened the file it names";
  }
}

}  // namespace
}  // namespace tamrix::decode::test
