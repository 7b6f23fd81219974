#pragma once
// The content hash that names every song: the key of its document, analysis and stems files.
#include <compare>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

namespace tamrix {

// 64-bit FNV-1a over the bytes, XORed with the byte count rotated left by 17 bits.
std::uint64_t song_hash_value(std::span<const std::uint8_t> bytes);

// The hash as 16 lower-case hexadecimal digits.
std::string song_hash(std::span<const std::uint8_t> bytes);
std::string song_hash(std::string_view bytes);

// True for exactly 16 characters of 0-9a-f: the only texts a per-song path may be built from.
bool is_song_hash(std::string_view text);

// A checked song hash: only `parse` and `of` make one, so a value of this type is always 16
// lower-case hexadecimal digits and may name a per-song file.
class SongHash {
 public:
  static std::optional<SongHash> parse(std::string_view text);
  static SongHash of(std::span<const std::uint8_t> bytes);

  const std::string& text() const { return text_; }

  bool operator==(const SongHash&) const = default;
  auto operator<=>(const SongHash&) const = default;
  // Against a text that may or may not be a hash, as a table keyed by hashes is searched.
  bool operator==(std::string_view text) const { return text_ == text; }

 private:
  explicit SongHash(std::string text) : text_(std::move(text)) {}
  std::string text_;
};

// Hashes a song hash by its text, and any text the same way, so a table keyed by song hashes is
// searched with the text of a command or a job without making a hash of it first.
struct SongHashKey {
  using is_transparent = void;
  std::size_t operator()(std::string_view text) const noexcept { return std::hash<std::string_view>{}(text); }
  std::size_t operator()(const SongHash& hash) const noexcept {
    return (*this)(std::string_view(hash.text()));
  }
};

}  // namespace tamrix
