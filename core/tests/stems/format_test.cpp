/*
 * Pins down the stems file byte by byte: what stems_bytes writes, what stems_header accepts and
 * where it places each track, and how track_samples turns a served track back into floats. Some
 * tests go the whole way round, from tracks to file to header to samples; others build heads or
 * tracks by hand with put_u32 and head_of, so that a reader also meets input the writer would not
 * produce. A table of hand-made heads then fixes which are accepted and with how many tracks.
 */
#include "stems/stems_format.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace tamrix::stems {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Lowest byte first, whatever the machine's own byte order: 22050 is 0x5622 and goes out as 22 56
// 00 00.
void put_u32(Bytes& b, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) b.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

// A head written by hand, then `data_bytes` zero bytes of sample data.
Bytes head_of(std::uint32_t count, std::uint32_t frames, const std::vector<std::string>& names,
              std::size_t data_bytes, std::string_view magic = kStemsMagic) {
  // The count is written as given and not taken from the names, so a case can claim more records
  // than follow. A name's length must fit its one byte; a longer one would wrap.
  Bytes b(magic.begin(), magic.end());
  put_u32(b, 22050);
  put_u32(b, frames);
  put_u32(b, count);
  for (const auto& n : names) {
    b.push_back(static_cast<std::uint8_t>(n.size()));
    b.insert(b.end(), n.begin(), n.end());
  }
  b.resize(b.size() + data_bytes, 0);
  return b;
}

// The bytes a reader serves for one entry: rate, frames, then the block.
Bytes track_bytes(const Bytes& file, const StemsHeader& h, std::size_t entry) {
  Bytes out;
  put_u32(out, h.rate);
  put_u32(out, h.frames);
  // An entry's start and end are offsets from the beginning of the file, end exclusive, so they
  // index the file's bytes directly.
  out.insert(out.end(), file.begin() + static_cast<std::ptrdiff_t>(h.entries[entry].start),
             file.begin() + static_cast<std::ptrdiff_t>(h.entries[entry].end));
  return out;
}

TEST(StemsFile, RoundTripKeepsNamesOrderAndSamples) {
  const std::vector<float> kick{0.25f, -0.5f, 1.0f, -1.0f};
  const std::vector<float> hat{0.125f};
  const std::vector<float> empty;
  const StemTrack tracks[] = {{"kick", kick}, {"hat", hat}, {"", empty}, {"vocals \xC3\xA9", kick}};
  const Bytes file = stems_bytes(22050, tracks);

  // 20 head bytes, the names, then four blocks of the longest track's length.
  EXPECT_EQ(file.size(), 20u + (5 + 4 + 1 + 10) + 4 * 4 * 2);
  // Names cost one length byte each plus their text: 5 for kick, 4 for hat, 1 for the empty name
  // and 10 for the last, whose final character takes two bytes. With 20 head bytes and 32 of
  // samples the file has 72 bytes.
  const auto h = stems_header(file, file.size());
  ASSERT_TRUE(h);
  EXPECT_EQ(h->rate, 22050u);
  EXPECT_EQ(h->frames, 4u);
  ASSERT_EQ(h->entries.size(), 4u);
  // The first block begins after 20 head bytes and 20 of names, and four 16-bit samples make 8
  // bytes, so the blocks start at 40, 48, 56 and 64.
  std::uint64_t at = 20 + 20;
  for (std::size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(h->entries[i].name, tracks[i].name);
    EXPECT_EQ(h->entries[i].start, at) << i;
    EXPECT_EQ(h->entries[i].end, at + 8) << i;
    at += 8;
  }

  // Writing scales by 32767 and reading divides by 32768, so values need not return exactly: 1.0
  // is stored as 32767 and reads back slightly below 1, while 0.25 gives 8191.75, rounds to 8192
  // and returns as 0.25.
  const auto k = track_samples(track_bytes(file, *h, 0));
  ASSERT_TRUE(k);
  EXPECT_EQ(k->rate, 22050u);
  EXPECT_EQ(k->samples,
            (std::vector<float>{8192.0f / 32768, -16384.0f / 32768, 32767.0f / 32768, -32767.0f / 32768}));
  // The shorter track is padded with zeros to the common length.
  EXPECT_EQ(track_samples(track_bytes(file, *h, 1))->samples, (std::vector<float>{4096.0f / 32768, 0, 0, 0}));
  EXPECT_EQ(track_samples(track_bytes(file, *h, 2))->samples, (std::vector<float>(4, 0.0f)));
}

TEST(StemsFile, NoTracksOrEmptyTracksMakeAValidFile) {
  const Bytes none = stems_bytes(8000, {});
  EXPECT_EQ(none.size(), 20u);
  const auto h = stems_header(none, none.size());
  ASSERT_TRUE(h);
  EXPECT_EQ(h->frames, 0u);
  EXPECT_TRUE(h->entries.empty());

  const std::vector<float> empty;
  const StemTrack tracks[] = {{"kick", empty}, {"snare", empty}};
  const Bytes file = stems_bytes(8000, tracks);
  const auto h2 = stems_header(file, file.size());
  ASSERT_TRUE(h2);
  ASSERT_EQ(h2->entries.size(), 2u);
  // With no frames a block is empty, so start and end coincide and a served track is just its 8
  // bytes of rate and frame count.
  EXPECT_EQ(h2->entries[1].start, h2->entries[1].end);
  const Bytes served = track_bytes(file, *h2, 0);
  EXPECT_EQ(served.size(), 8u);
  EXPECT_TRUE(track_samples(served)->samples.empty());
}

// Tracks longer than a worker's piece, of uneven lengths, encoded on several workers: the same
// bytes as on one, the shorter tracks' tails zero, samples past the pieces' seams in place.
TEST(StemsFile, SeveralWorkersWriteTheBytesOfOne) {
  // The sine peaks at 1.2, so the clamp is at work in this track too, and the NANs placed in the
  // other one must come out as 0. The lengths differ by one frame, which leaves the last track a
  // single padded sample.
  std::vector<float> long_one(600'001), other(600'000);
  for (std::size_t i = 0; i < long_one.size(); ++i)
    long_one[i] = static_cast<float>(std::sin(0.001 * static_cast<double>(i))) * 1.2f;
  for (std::size_t i = 0; i < other.size(); ++i) other[i] = i % 977 == 0 ? NAN : -0.25f;
  const std::vector<float> short_one(1000, 0.5f);
  const std::vector<float> empty;
  const StemTrack tracks[] = {{"a", long_one}, {"b", short_one}, {"c", empty}, {"d", other}};
  const Bytes one = stems_bytes(22050, tracks, 1);
  for (const std::size_t workers : {2, 7}) EXPECT_TRUE(stems_bytes(22050, tracks, workers) == one) << workers;

  const auto h = stems_header(one, one.size());
  ASSERT_TRUE(h);
  ASSERT_EQ(h->frames, 600'001u);
  // Joins the low and high byte and lets the cast to 16 bits restore the sign: 00 E0 is 0xE000, or
  // 57344, which becomes -8192.
  const auto sample = [&](std::size_t entry, std::size_t i) {
    const std::size_t at = h->entries[entry].start + 2 * i;
    return static_cast<std::int16_t>(one[at] | (one[at + 1] << 8));
  };
  EXPECT_EQ(sample(0, 262'144), encode_sample(long_one[262'144]));
  EXPECT_EQ(sample(0, 600'000), encode_sample(long_one[600'000]));
  // Index 999 is the short track's last sample and 1000 its first padded one.
  EXPECT_EQ(sample(1, 999), 16384);
  EXPECT_EQ(sample(1, 1000), 0);
  EXPECT_EQ(sample(2, 0), 0);
  EXPECT_EQ(sample(3, 977), 0);
  EXPECT_EQ(sample(3, 978), -8192);
  EXPECT_EQ(sample(3, 600'000), 0);
}

// A name's length is one byte, so 255 is the limit. Cutting there would leave 0xC3 without its
// second byte, and stems_header rejects names that are not valid UTF-8; the name therefore ends at
// 254 bytes, before the split character.
TEST(StemsFile, OverlongNameIsCutAtACharacterBoundary) {
  std::string name(254, 'a');
  name += "\xC3\xA9\xC3\xA9";  // the 255-byte limit falls inside the second character
  const std::vector<float> one{0.5f};
  const StemTrack tracks[] = {{name, one}};
  const Bytes file = stems_bytes(8000, tracks);
  const auto h = stems_header(file, file.size());
  ASSERT_TRUE(h);
  EXPECT_EQ(h->entries[0].name, name.substr(0, 254));
}

struct EncodeCase {
  float x;
  std::int16_t stored;
};

// Input is clamped to -1..1, scaled by 32767 and rounded to the nearest integer, halves away from
// zero; NaN becomes 0. The tiny inputs sit on either side of the rounding point: 0.75 of a step
// gives 1, 0.25 of a step gives 0.
TEST(StemsFile, SampleEncoding) {
  const EncodeCase cases[] = {
      {1.5f, 32767},
      {-1.5f, -32767},
      {0.5f, 16384},  // 16383.5 rounds away from zero
      {-0.5f, -16384},
      {1.0f, 32767},
      {-1.0f, -32767},  // clamped input never gives -32768
      {0.0f, 0},
      {-0.0f, 0},
      {std::numeric_limits<float>::quiet_NaN(), 0},
      {std::numeric_limits<float>::infinity(), 32767},
      {-std::numeric_limits<float>::infinity(), -32767},
      {0.75f / 32767.0f, 1},
      {-0.75f / 32767.0f, -1},
      {0.25f / 32767.0f, 0},
  };
  for (const EncodeCase& c : cases) EXPECT_EQ(encode_sample(c.x), c.stored) << c.x;
}

TEST(StemsFile, StoredValuesReadBackOverThe32768Scale) {
  Bytes track;
  put_u32(track, 44100);
  put_u32(track, 3);
  // 0x8000 is -32768, which encode_sample does not produce but the reader must still take, as
  // exactly -1.
  for (const unsigned v : {0x7FFFu, 0x8000u, 0xFFFFu}) {
    track.push_back(static_cast<std::uint8_t>(v & 0xFF));
    track.push_back(static_cast<std::uint8_t>(v >> 8));
  }
  const auto s = track_samples(track);
  ASSERT_TRUE(s);
  EXPECT_EQ(s->rate, 44100u);
  EXPECT_EQ(s->samples, (std::vector<float>{32767.0f / 32768, -1.0f, -1.0f / 32768}));
}

TEST(StemsFile, TrackSamplesTakeWhatTheBytesHold) {
  // Rate and frame count need 8 bytes; 7 cannot hold them.
  EXPECT_EQ(track_samples(Bytes(7, 0)).error(), "bad track");
  Bytes track;
  put_u32(track, 8000);
  put_u32(track, 10);  // claims more frames than follow
  // Two whole samples and a stray byte: 0x4000 is 16384, or 0.5, 0xC000 is -16384, or -0.5, and
  // the odd fifth byte is ignored.
  track.insert(track.end(), {0x00, 0x40, 0x00, 0xC0, 0x01});
  const auto s = track_samples(track);
  ASSERT_TRUE(s);
  EXPECT_EQ(s->samples, (std::vector<float>{0.5f, -0.5f}));
  // A frame count below the bytes present wins.
  Bytes shorter(track);
  // Byte 4 is the lowest byte of the frame count, so the claim drops from 10 to 1.
  shorter[4] = 1;
  EXPECT_EQ(track_samples(shorter)->samples, (std::vector<float>{0.5f}));
}

// The head's bytes and the file's length are separate inputs of stems_header, so a case can hand
// over only the start of a longer file, or claim a file shorter than its bytes.
struct HeaderCase {
  const char* name;
  Bytes bytes;
  std::int64_t length_delta;          // file length minus the byte count
  std::optional<std::size_t> tracks;  // none: rejected
};

Bytes without_last(Bytes b) {
  b.pop_back();
  return b;
}

class StemsHeaderTable : public ::testing::TestWithParam<HeaderCase> {};

TEST_P(StemsHeaderTable, Verdict) {
  const HeaderCase& c = GetParam();
  // The sum is done signed because the delta may be negative. In data_past_the_end the head takes
  // 25 bytes and two blocks of 6 end at 37; a delta of -1 makes the length 36 and the last block
  // no longer fits.
  const auto length = static_cast<std::uint64_t>(static_cast<std::int64_t>(c.bytes.size()) + c.length_delta);
  const auto h = stems_header(c.bytes, length);
  // Fatal, so that below this line a parsed header implies an expected count to read.
  ASSERT_EQ(h.has_value(), c.tracks.has_value());
  if (h) {
    EXPECT_EQ(h->entries.size(), *c.tracks);
  }
}

std::vector<std::string> names(std::size_t n) { return std::vector<std::string>(n, "t"); }

// Accepted and rejected cases sit in pairs around a limit: 64 tracks against 65, or a name that
// ends with the head against one whose last byte is absent from it although the file length would
// cover it. The largest frame count asks for 8,589,934,590 bytes, more than 32 bits can express.
INSTANTIATE_TEST_SUITE_P(
    Cases, StemsHeaderTable,
    ::testing::Values(
        HeaderCase{"two_tracks", head_of(2, 3, {"a", "bb"}, 12), 0, 2},
        HeaderCase{"no_tracks", head_of(0, 5, {}, 0), 0, 0},
        HeaderCase{"extra_bytes_after_the_last_block", head_of(1, 2, {"a"}, 4 + 9), 0, 1},
        HeaderCase{"sixty_four_tracks", head_of(64, 0, names(64), 0), 0, 64},
        HeaderCase{"sixty_five_tracks", head_of(65, 0, names(65), 0), 0, std::nullopt},
        HeaderCase{"empty", Bytes{}, 0, std::nullopt},
        HeaderCase{"nineteen_bytes", without_last(head_of(0, 0, {}, 0)), 0, std::nullopt},
        HeaderCase{"wrong_magic", head_of(0, 0, {}, 0, "TMXSTEM2"), 0, std::nullopt},
        HeaderCase{"lower_case_magic", head_of(0, 0, {}, 0, "tmxstem1"), 0, std::nullopt},
        HeaderCase{"data_past_the_end", head_of(2, 3, {"a", "bb"}, 12), -1, std::nullopt},
        HeaderCase{"cut_inside_the_last_block", without_last(head_of(2, 3, {"a", "bb"}, 12)), 0,
                   std::nullopt},
        HeaderCase{"head_shorter_than_the_file", head_of(1, 3, {"abc"}, 0), 6, 1},
        HeaderCase{"name_ends_where_the_head_ends", head_of(1, 0, {"abc"}, 0), 0, 1},
        HeaderCase{"name_past_the_head", without_last(head_of(1, 0, {"abc"}, 0)), 1, std::nullopt},
        HeaderCase{"name_record_missing", head_of(2, 0, {"abc"}, 0), 0, std::nullopt},
        HeaderCase{"name_not_utf8", head_of(1, 0, {std::string("\xC3\x28", 2)}, 0), 0, std::nullopt},
        HeaderCase{"name_is_a_lone_continuation_byte", head_of(1, 0, {std::string("\x80", 1)}, 0), 0,
                   std::nullopt},
        HeaderCase{"duplicate_names", head_of(2, 1, {"kick", "kick"}, 4), 0, 2},
        HeaderCase{"frames_beyond_any_file", head_of(1, 0xFFFFFFFFu, {"a"}, 16), 0, std::nullopt}),
    [](const auto& c) { return std::string(c.param.name); });

}  // namespace
}  // namespace tamrix::stems
