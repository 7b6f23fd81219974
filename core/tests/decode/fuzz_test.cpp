// Mutated copies of small valid files: every one decodes cleanly or fails with a
// known text; none may crash, hang or leave a bad sample (run it under the sanitizers).
#include "decode/decode.hpp"

#include <gtest/gtest.h>

#include <random>

#include "decode/fixtures.hpp"

namespace tamrix::decode::test {
namespace {

struct Seed {
  const char* file;
  const char* args;
};

// Short, low-rate files so the headers, which are the interesting part, are a large share.
const Seed kSeeds[] = {
    {"s16.wav", "-c:a pcm_s16le"},
    {"f32.wav", "-c:a pcm_f32le"},
    {"ima.wav", "-c:a adpcm_ima_wav -block_size 256"},
    {"ms.wav", "-c:a adpcm_ms -block_size 256"},
    {"tone.mp3", "-c:a libmp3lame -b:a 32k"},
    {"tone.flac", "-c:a flac"},
    {"tone.ogg", "-c:a libvorbis -q:a 0"},
    {"aac.m4a", "-c:a aac -b:a 32k"},
    {"alac.m4a", "-c:a alac"},
    {"tone.aiff", "-c:a pcm_s16be"},
    {"pcm.caf", "-c:a pcm_s16le"},
    {"alac.caf", "-c:a alac"},
    {"tone.aac", "-c:a aac -b:a 32k -f adts"},
};

constexpr int kMutantsPerSeed = 250;

std::vector<std::uint8_t> mutate(std::vector<std::uint8_t> bytes, std::mt19937& rng) {
  const auto pick = [&](std::size_t n) { return n == 0 ? 0 : static_cast<std::size_t>(rng() % n); };
  const int rounds = 1 + static_cast<int>(rng() % 3);
  for (int round = 0; round < rounds && !bytes.empty(); ++round) {
    switch (rng() % 6) {
      case 0:  // flip a few bits
        for (int i = 0, n = 1 + static_cast<int>(rng() % 8); i < n; ++i)
          bytes[pick(bytes.size())] ^= static_cast<std::uint8_t>(1u << (rng() % 8));
        break;
      case 1:  // cut the end off
        bytes.resize(pick(bytes.size()));
        break;
      case 2: {  // insert random bytes
        std::vector<std::uint8_t> extra(1 + rng() % 16);
        for (auto& b : extra) b = static_cast<std::uint8_t>(rng());
        bytes.insert(bytes.begin() + static_cast<long>(pick(bytes.size() + 1)), extra.begin(), extra.end());
        break;
      }
      case 3: {  // extreme values, the kind that break length and count fields
        constexpr std::uint8_t values[] = {0x00, 0xFF, 0x7F, 0x80, 0x01, 0xFE};
        const std::size_t at = pick(bytes.size());
        for (std::size_t i = at, n = 1 + rng() % 4; i < bytes.size() && i < at + n; ++i)
          bytes[i] = values[rng() % 6];
        break;
      }
      case 4: {  // repeat a stretch somewhere else
        const std::size_t from = pick(bytes.size());
        const std::size_t len = std::min<std::size_t>(1 + rng() % 512, bytes.size() - from);
        std::vector<std::uint8_t> copy(bytes.begin() + static_cast<long>(from),
                                       bytes.begin() + static_cast<long>(from + len));
        bytes.insert(bytes.begin() + static_cast<long>(pick(bytes.size() + 1)), copy.begin(), copy.end());
        break;
      }
      default: {  // delete a stretch
        const std::size_t from = pick(bytes.size());
        const std::size_t len = std::min<std::size_t>(1 + rng() % 256, bytes.size() - from);
        bytes.erase(bytes.begin() + static_cast<long>(from), bytes.begin() + static_cast<long>(from + len));
        break;
      }
    }
  }
  return bytes;
}

class DecodeFuzz : public ::testing::TestWithParam<Seed> {
 protected:
  static void SetUpTestSuite() {
    dir_ = new TempDir;
    const auto left = tone(4'800, 16'000, {{440.0, 0.5}, {1900.0, 0.2}});
    const auto right = tone(4'800, 16'000, {{660.0, 0.4}});
    write_file(*dir_ / "source.wav", wav_bytes({left, right}, 16'000, WavSamples::s16));
  }
  static void TearDownTestSuite() {
    delete dir_;
    dir_ = nullptr;
  }
  static TempDir* dir_;
};
TempDir* DecodeFuzz::dir_ = nullptr;

TEST_P(DecodeFuzz, MutantsDecodeCleanlyOrFailWithAKnownText) {
  const Seed& seed = GetParam();
  const auto path = *dir_ / seed.file;
  ASSERT_TRUE(ffmpeg("-i " + shell_quote((*dir_ / "source.wav").string()) + " " + seed.args + " " +
                     shell_quote(path.string())))
      << "ffmpeg could not make " << seed.file;
  const auto original = read_file(path);
  const auto hint = ext_hint(seed.file);
  {
    auto plain = decode_bytes(original, hint);
    ASSERT_TRUE(plain) << "the unmutated " << seed.file << " must decode: " << plain.error();
  }

  std::uint32_t rng_seed = 2166136261u;  // the file name picks a fixed, reproducible run
  for (const char* c = seed.file; *c; ++c) rng_seed = (rng_seed ^ static_cast<unsigned char>(*c)) * 16777619u;
  std::mt19937 rng(rng_seed);
  int decoded = 0;
  for (int i = 0; i < kMutantsPerSeed; ++i) {
    auto mutant = mutate(original, rng);
    const std::size_t size = mutant.size();
    if (i % 2 == 0) {
      auto r = decode_bytes(std::move(mutant), hint);
      if (r) {
        ++decoded;
        ASSERT_FALSE(r->samples.empty());
        ASSERT_GT(r->rate, 0u);
        for (float v : r->samples) ASSERT_TRUE(std::isfinite(v)) << seed.file << " mutant " << i;
      } else {
        ASSERT_TRUE(is_known_error(r.error()))
            << seed.file << " mutant " << i << " (" << size << " bytes): " << r.error();
      }
    } else {
      auto r = decode_stereo_bytes(std::move(mutant), hint);
      if (r) {
        ++decoded;
        ASSERT_FALSE(r->left.empty());
        ASSERT_EQ(r->left.size(), r->right.size());
        for (std::size_t k = 0; k < r->left.size(); ++k)
          ASSERT_TRUE(std::isfinite(r->left[k]) && std::isfinite(r->right[k]))
              << seed.file << " mutant " << i;
      } else {
        ASSERT_TRUE(is_known_error(r.error()))
            << seed.file << " mutant " << i << " (" << size << " bytes): " << r.error();
      }
    }
  }
  // Most single mutations leave a file that still gives audio; were none decoded,
  // the mutations would test nothing but the header checks.
  EXPECT_GT(decoded, 0) << seed.file;
}

INSTANTIATE_TEST_SUITE_P(Decode, DecodeFuzz, ::testing::ValuesIn(kSeeds), [](const auto& p) {
  std::string name = p.param.file;
  for (char& c : name)
    if (c == '.') c = '_';
  return name;
});

}  // namespace
}  // namespace tamrix::decode::test
