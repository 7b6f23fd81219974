#include "text/utf8.hpp"

namespace tamrix::text {

Utf8Unit decode_utf8(std::string_view text, std::size_t at) {
  const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
  const unsigned char lead = byte(at);
  if (lead < 0x80) return {1, lead, true};
  // The well-formed sequences: the lead byte fixes the length, the payload bits it
  // carries and the range of the second byte (which keeps out overlong forms,
  // surrogates and code points above U+10FFFF); later bytes are 80..BF.
  std::size_t length = 0;
  char32_t value = 0;
  unsigned char low = 0x80, high = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2, value = lead & 0x1Fu;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3, value = lead & 0x0Fu;
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4, value = lead & 0x07u;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    return {};  // 80..C1 and F5..FF never start a sequence
  }
  for (std::size_t k = 1; k < length; ++k) {
    // A byte that cannot continue the sequence ends the ill-formed subpart before it.
    if (at + k >= text.size()) return {k, 0xFFFD, false};
    const unsigned char c = byte(at + k);
    if (c < (k == 1 ? low : 0x80) || c > (k == 1 ? high : 0xBF)) return {k, 0xFFFD, false};
    value = (value << 6) | (c & 0x3Fu);
  }
  return {length, value, true};
}

namespace {

// Where the next ill-formed subpart at or after `from` starts (its unit in `bad`), or
// text.size() when the rest is well formed. ASCII bytes are passed over without decoding.
std::size_t next_ill_formed(std::string_view text, std::size_t from, Utf8Unit& bad) {
  std::size_t i = from;
  while (i < text.size()) {
    if (static_cast<unsigned char>(text[i]) < 0x80) {
      ++i;
      continue;
    }
    bad = decode_utf8(text, i);
    if (!bad.well_formed) return i;
    i += bad.size;
  }
  return text.size();
}

}  // namespace

bool is_valid_utf8(std::string_view text) {
  Utf8Unit bad;
  return next_ill_formed(text, 0, bad) == text.size();
}

std::string lossy_utf8(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t plain = 0;  // start of the bytes not yet copied
  Utf8Unit bad;
  for (std::size_t at = next_ill_formed(text, 0, bad); at < text.size();
       at = next_ill_formed(text, plain, bad)) {
    out.append(text, plain, at - plain);
    out += replacement_character;
    plain = at + bad.size;
  }
  out.append(text, plain, text.size() - plain);
  return out;
}

std::size_t count_characters(std::string_view text) {
  std::size_t count = 0;
  for (std::size_t i = 0; i < text.size(); i += decode_utf8(text, i).size) ++count;
  return count;
}

void append_utf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

}  // namespace tamrix::text
