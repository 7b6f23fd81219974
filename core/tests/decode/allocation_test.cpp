// The cap on FFmpeg's single allocations: sizes a tiny file declares are refused
// before they cost memory, while the largest blocks real files need still fit.
#include "decode/decode.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <optional>
#include <sstream>

#include "decode/fixtures.hpp"

namespace tamrix::decode::test {
namespace {

// A 58-byte stereo WAV: a format chunk, then a LIST/INFO chunk whose one tag
// declares `tag_size` bytes where the file holds two, and no data chunk.
std::vector<std::uint8_t> wav_with_info_tag(std::uint32_t tag_size) {
  std::vector<std::uint8_t> out;
  put_tag(out, "RIFF");
  put_u32(out, 50);
  put_tag(out, "WAVE");
  put_tag(out, "fmt ");
  put_u32(out, 16);
  put_u16(out, 1);
  put_u16(out, 2);
  put_u32(out, 48'000);
  put_u32(out, 48'000 * 4);
  put_u16(out, 4);
  put_u16(out, 16);
  put_tag(out, "LIST");
  put_u32(out, 0xFFFFFFF0u);  // the list claims room for the tag
  put_tag(out, "INFO");
  put_tag(out, "INAM");
  put_u32(out, tag_size);
  out.push_back('a');
  out.push_back('b');
  return out;
}

// The process's peak resident memory in KiB as the kernel counts it (VmHWM), or none.
std::optional<long> peak_rss_kib() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (!line.starts_with("VmHWM:")) continue;
    std::istringstream fields(line.substr(6));
    long kib = 0;
    if (fields >> kib) return kib;
  }
  return std::nullopt;
}

// Starts a new peak at the present resident size. The peak from getrusage would
// not do: it keeps the highest value of the whole run, earlier tests included.
bool reset_peak_rss() {
  std::ofstream clear("/proc/self/clear_refs");
  clear << "5";
  clear.flush();
  return static_cast<bool>(clear);
}

TEST(DecodeAllocation, TagDeclaringGigabytesFailsLikeAnyOtherBrokenTag) {
  const auto small = decode_bytes(wav_with_info_tag(10), "wav");
  ASSERT_FALSE(small);
  EXPECT_TRUE(small.error().starts_with("unsupported audio format: ")) << small.error();

  struct Case {
    const char* label;
    std::uint32_t tag_size;
  };
  const Case cases[] = {
      {"1 MiB", 1u << 20},
      {"just under 2 GiB", 0x7FFF0000u},
      {"over 2 GiB", 0xF0000000u},
  };
  for (const auto& c : cases) {
    const auto bytes = wav_with_info_tag(c.tag_size);
    ASSERT_EQ(bytes.size(), 58u);
    const bool measured = reset_peak_rss();
    const auto before = peak_rss_kib();
    auto r = decode_bytes(bytes, "wav");
    const auto after = peak_rss_kib();
    ASSERT_FALSE(r) << c.label;
    EXPECT_EQ(r.error(), small.error()) << c.label;
    if (measured && before && after) {
      EXPECT_LT(*after - *before, 200 * 1024) << c.label << ": the declared tag was allocated";
    }
  }
}

// An uncompressed 24-bit BMP of the given size, all grey.
std::vector<std::uint8_t> bmp_bytes(std::uint32_t width, std::uint32_t height) {
  const std::uint32_t row = (width * 3 + 3) / 4 * 4;
  const std::uint32_t pixels = row * height;
  std::vector<std::uint8_t> out;
  out.reserve(54 + pixels);
  out.push_back('B');
  out.push_back('M');
  put_u32(out, 54 + pixels);
  put_u32(out, 0);
  put_u32(out, 54);
  put_u32(out, 40);
  put_u32(out, width);
  put_u32(out, height);
  put_u16(out, 1);
  put_u16(out, 24);
  put_u32(out, 0);
  put_u32(out, pixels);
  put_u32(out, 2835);
  put_u32(out, 2835);
  put_u32(out, 0);
  put_u32(out, 0);
  out.resize(54 + pixels, 0x80);
  return out;
}

TEST(DecodeAllocation, SongWithALargeCoverPictureStillDecodes) {
  // FFmpeg reads an M4A's cover into one block, and fails the whole file when it
  // cannot: a picture larger than a FLAC picture block can ever be (16 MiB) must fit.
  TempDir dir;
  write_file(dir / "tone.wav", wav_bytes({tone(kRate, kRate, {{440.0, 0.5}})}, kRate, WavSamples::s16));
  const auto cover = bmp_bytes(2'400, 2'400);
  ASSERT_GT(cover.size(), 16u << 20);
  write_file(dir / "cover.bmp", cover);
  const std::string tone_wav = shell_quote((dir / "tone.wav").string());
  ASSERT_TRUE(ffmpeg("-i " + tone_wav + " -c:a aac " + shell_quote((dir / "plain.m4a").string())));
  ASSERT_TRUE(ffmpeg("-i " + tone_wav + " -i " + shell_quote((dir / "cover.bmp").string()) +
                     " -map 0:a -map 1:v -c:a aac -c:v copy -disposition:v:0 attached_pic " +
                     shell_quote((dir / "cover.m4a").string())));
  const auto with_cover = read_file(dir / "cover.m4a");
  ASSERT_GT(with_cover.size(), cover.size());

  auto plain = decode_bytes(read_file(dir / "plain.m4a"), "mp4");
  ASSERT_TRUE(plain) << plain.error();
  auto r = decode_bytes(with_cover, "mp4");
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->rate, kRate);
  EXPECT_EQ(r->samples, plain->samples);
}

}  // namespace
}  // namespace tamrix::decode::test
