/*
 * Checks how one named track is read from a song's stems file, as stored bytes or as float
 * samples, and when that file counts as ready. Each test puts file bytes under the song's hash and
 * reads them back through the data directory. Damaged content answers "bad stems file", while a
 * hash that leads to no file answers "not split yet". A successful read also renews the file's
 * modification time, so reading is not free of side effects.
 */
#include "stemjob/stem_track.hpp"

#include <sys/stat.h>

#include <chrono>
#include <ctime>

#include "fixture.hpp"

namespace tamrix::test {
namespace {

using Bytes = std::vector<std::uint8_t>;
using TrackTest = StemsFixture;

constexpr const char* kHash = "00000000000000a1";

// Low byte first whatever the host's order: 22050 is 0x5622 and becomes 22 56 00 00.
Bytes le32(std::uint32_t v) {
  return {static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v >> 8), static_cast<std::uint8_t>(v >> 16),
          static_cast<std::uint8_t>(v >> 24)};
}

// Whole seconds, or -1 when stat fails, which matches none of the times the tests expect.
long long mtime_of(const std::filesystem::path& p) {
  struct stat info {};
  return ::stat(p.c_str(), &info) == 0 ? static_cast<long long>(info.st_mtim.tv_sec) : -1;
}

TEST_F(TrackTest, TrackBytesAreRateFramesAndTheBlockAsStored) {
  // The tracks differ in length on purpose: the file has one frame count, 3 here, so the snare's
  // single sample is filled up with zeros.
  const Bytes file = stems_file(22050, {{"kick", {0.5f, -0.25f, 1.0f}}, {"snare", {-1.0f}}});
  write_stems(kHash, file);
  const auto kick = stemjob::read_stem_track(data_dir(), kHash, "kick");
  ASSERT_TRUE(kick) << kick.error();
  // Four bytes of rate, four of frame count, then three 16-bit samples: 14 bytes in all.
  Bytes expected = le32(22050);
  const Bytes frames = le32(3);
  expected.insert(expected.end(), frames.begin(), frames.end());
  // 16384, -8192, 32767 little-endian.
  expected.insert(expected.end(), {0x00, 0x40, 0x00, 0xE0, 0xFF, 0x7F});
  EXPECT_EQ(*kick, expected);

  const auto snare = stemjob::read_stem_samples(data_dir(), kHash, "snare");
  ASSERT_TRUE(snare) << snare.error();
  EXPECT_EQ(snare->rate, 22050u);
  // Writing scales by 32767 and reading divides by 32768, so -1.0 comes back slightly smaller in
  // size.
  EXPECT_EQ(snare->samples, (std::vector<float>{-32767.0f / 32768, 0.0f, 0.0f}));  // padded to frames
}

TEST_F(TrackTest, EmptyTracksGiveEightBytes) {
  write_stems(kHash, stems_file(8000, {{"kick", {}}, {"hat", {}}}));
  const auto hat = stemjob::read_stem_track(data_dir(), kHash, "hat");
  ASSERT_TRUE(hat);
  Bytes expected = le32(8000);
  const Bytes zero = le32(0);
  expected.insert(expected.end(), zero.begin(), zero.end());
  EXPECT_EQ(*hat, expected);
  EXPECT_TRUE(stemjob::read_stem_samples(data_dir(), kHash, "hat")->samples.empty());
}

TEST_F(TrackTest, NamesAreExactAndTheFirstOfTwinsIsServed) {
  write_stems(kHash, stems_file(8000, {{"kick", {0.5f}}, {"kick", {-0.5f}}}));
  EXPECT_EQ(stemjob::read_stem_track(data_dir(), kHash, "Kick").error(), "no track Kick");
  EXPECT_EQ(stemjob::read_stem_track(data_dir(), kHash, "").error(), "no track ");
  // 0.5 is stored as 16384 and reads back as exactly 0.5; the second twin would give -0.5.
  EXPECT_EQ(stemjob::read_stem_samples(data_dir(), kHash, "kick")->samples, (std::vector<float>{0.5f}));
}

// An empty error text means the file must be readable and ready.
struct FileCase {
  const char* name;
  Bytes bytes;
  const char* error;
};

// n must not exceed the size, or the unsigned subtraction wraps to a huge length.
Bytes cut(Bytes b, std::size_t n) {
  b.resize(b.size() - n);
  return b;
}

Bytes with_tail(Bytes b) {
  b.insert(b.end(), {1, 2, 3});
  return b;
}

// Seventeen names of 250 bytes take 4250 bytes, which pushes the "vocals" entry past the first
// 4096 bytes of the file.
Tracks wide_names() {
  Tracks t;
  for (int i = 0; i < 17; ++i)
    t.emplace_back(std::string(250, static_cast<char>('a' + i)), std::vector<float>{0.1f});
  t.emplace_back("vocals", std::vector<float>{0.5f});
  return t;
}

TEST_F(TrackTest, DamagedFilesAndTheirTexts) {
  const Bytes good = stems_file(8000, {{"bass", {0.1f, 0.2f}}, {"vocals", {0.5f, 0.5f}}});
  const FileCase cases[] = {
      {"good", good, ""},
      {"bytes_after_the_last_block", with_tail(good), ""},
      {"cut_inside_the_last_block", cut(good, 1), "bad stems file"},
      {"only_the_magic", Bytes{'T', 'M', 'X', 'S', 'T', 'E', 'M', '1'}, "bad stems file"},
      {"other_magic",
       [&] {
         Bytes b = good;
         // Index 7 is the last byte of the eight-byte magic; everything after it stays valid.
         b[7] = '2';
         return b;
       }(),
       "bad stems file"},
      {"names_past_the_first_4096_bytes", stems_file(8000, wide_names()), "bad stems file"},
      {"empty_file", Bytes{}, "bad stems file"},
  };
  for (const FileCase& c : cases) {
    write_stems(kHash, c.bytes);
    const auto r = stemjob::read_stem_track(data_dir(), kHash, "vocals");
    if (*c.error == '\0') {
      // The message is evaluated only when the check fails, so error() is not called on a result
      // that holds a value.
      EXPECT_TRUE(r) << c.name << ": " << r.error();
    } else {
      ASSERT_FALSE(r) << c.name;
      EXPECT_EQ(r.error(), c.error) << c.name;
    }
    // Readiness must agree with the read in each case, or a song could be shown as ready whose
    // tracks cannot be served.
    EXPECT_EQ(stemjob::stems_file_ready(data_dir(), kHash), *c.error == '\0') << c.name;
  }
}

TEST_F(TrackTest, NothingToReadIsNotSplitYet) {
  // No "stems" folder at all.
  EXPECT_EQ(stemjob::read_stem_track(data_dir(), kHash, "kick").error(), "not split yet");
  EXPECT_FALSE(stemjob::stems_file_ready(data_dir(), kHash));
  // A folder where the file should be.
  std::filesystem::create_directories(file_of(kHash));
  EXPECT_EQ(stemjob::read_stem_track(data_dir(), kHash, "kick").error(), "not split yet");
  EXPECT_FALSE(stemjob::stems_file_ready(data_dir(), kHash));
}

TEST_F(TrackTest, TextsThatAreNotSongHashesReachNoFile) {
  // A real stems file beside the data directory that a crafted hash text could point at.
  const Bytes file = stems_file(8000, {{"kick", {0.5f}}});
  // Two steps up from the stems folder lead out of the data directory, so "../../x" with ".stm"
  // added would name this file.
  test_support::write_file(tmp.path() / "x.stm", file);
  // This file exists under the upper-case name, so the refusal must come from the form of the
  // text. Two of the other texts are one digit short and one digit long.
  test_support::write_file(data_dir() / "stems" / "00000000000000A1.stm", file);
  for (const char* bad : {"../../x", "00000000000000A1", "0000000000000a1", "00000000000000a12", ""}) {
    EXPECT_EQ(stemjob::read_stem_track(data_dir(), bad, "kick").error(), "not split yet") << bad;
    EXPECT_FALSE(stemjob::stems_file_ready(data_dir(), bad)) << bad;
  }
}

TEST_F(TrackTest, AReadMarksTheFileAsRecentlyUsed) {
  write_stems(kHash, stems_file(8000, {{"kick", {0.5f}}}));
  // A time far in the past makes any renewal visible.
  test_support::set_mtime(file_of(kHash), 1000000000);
  ASSERT_EQ(mtime_of(file_of(kHash)), 1000000000);
  EXPECT_FALSE(stemjob::read_stem_track(data_dir(), kHash, "nothing"));
  EXPECT_EQ(mtime_of(file_of(kHash)), 1000000000);  // failed reads leave it
  ASSERT_TRUE(stemjob::read_stem_track(data_dir(), kHash, "kick"));
  EXPECT_GE(mtime_of(file_of(kHash)), static_cast<long long>(std::time(nullptr)) - 60);
}

}  // namespace
}  // namespace tamrix::test
