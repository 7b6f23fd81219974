/*
 * Pins the text form of song hashes: FNV-1a over the bytes, XORed with the length rotated left by
 * 17, written as 16 lower-case hex digits. Parsing must accept exactly that form and give the same
 * text back.
 */
#include "records/song_hash.hpp"

#include <gtest/gtest.h>

namespace tamrix {
namespace {

TEST(SongHash, EmptyInputIsTheFnvOffsetBasis) {
  // No bytes: the FNV-1a offset basis, and a zero length rotates to zero.
  EXPECT_EQ(song_hash(std::string_view{}), "cbf29ce484222325");
}

TEST(SongHash, KnownValues) {
  // FNV-1a("a") = af63dc4c8601ec8c; length 1 rotated left by 17 = 0x20000.
  EXPECT_EQ(song_hash(std::string_view{"a"}), "af63dc4c8603ec8c");
  // FNV-1a("foobar") = 85944171f73967e8; length 6 << 17 = 0xc0000.
  EXPECT_EQ(song_hash(std::string_view{"foobar"}), "85944171f73567e8");
}

TEST(SongHash, SameBytesSameHashDifferentBytesDiffer) {
  // Only the length differs here, so the hash must tell runs of zero bytes apart.
  std::string a(1000, '\0'), b(1001, '\0');
  EXPECT_EQ(song_hash(a), song_hash(std::string(1000, '\0')));
  EXPECT_NE(song_hash(a), song_hash(b));
  EXPECT_EQ(song_hash(a).size(), 16u);
}

TEST(SongHash, OnlySixteenLowerHexDigitsAreHashes) {
  struct Case {
    const char* text;
    bool ok;
  };
  // The path is exactly 16 characters long, so a length check alone would let it through; the last
  // case fails on its final "g" only.
  const Case cases[] = {
      {"0123456789abcdef", true},   {"0123456789ABCDEF", false}, {"0123456789abcde", false},
      {"0123456789abcdef0", false}, {"../../etc/passwd", false}, {"", false},
      {"0123456789abcdeg", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(is_song_hash(c.text), c.ok) << c.text;
    const std::optional<SongHash> parsed = SongHash::parse(c.text);
    ASSERT_EQ(parsed.has_value(), c.ok) << c.text;
    if (parsed) {
      EXPECT_EQ(parsed->text(), c.text);
    }
  }
}

TEST(SongHash, ComputedHashIsTheCheckedText) {
  const std::string bytes = "foobar";
  const SongHash h = SongHash::of(
      std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
  EXPECT_EQ(h.text(), song_hash(bytes));
  // An empty optional never equals h, so this also fails if parsing rejects the text.
  EXPECT_EQ(SongHash::parse(h.text()), h);
}

}  // namespace
}  // namespace tamrix
