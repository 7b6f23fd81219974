/*
 * Finds tags by plain text search and splits their attributes into name and value pairs. Callers
 * pass a text to xml_elements or shortcut_blocks, hand the slices to xml_attributes, and look
 * names up with xml_attr or xml_attr_flag. The slices point into the caller's text, which must
 * outlive them, while attribute lists own copies.
 */
#include "resolume/xml_scan.hpp"

#include <algorithm>

#include "text/text.hpp"

namespace tamrix::resolume {

std::vector<std::string_view> xml_elements(std::string_view text, std::string_view tag) {
  std::vector<std::string_view> out;
  const std::string pattern = "<" + std::string(tag);
  std::size_t pos = 0;
  while (true) {
    const std::size_t m = text.find(pattern, pos);
    if (m == std::string_view::npos) break;
    const std::size_t after = m + pattern.size();
    if (after >= text.size()) break;
    const char c = text[after];
    if (c != '\t' && c != '\n' && c != '\r' && c != ' ' && c != '/' && c != '>') {
      pos = after;  // a longer name that only starts with the tag
      continue;
    }
    const std::size_t close = text.find('>', after);
    // Without a ">" from here on, no later tag can be complete either, so the search ends.
    if (close == std::string_view::npos) break;
    out.push_back(text.substr(after, close - after));
    pos = close + 1;
  }
  return out;
}

namespace {

bool name_start(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}
bool name_char(char c) { return name_start(c) || c == '-' || c == '.' || c == ':'; }

void replace_all(std::string& s, std::string_view from, std::string_view to) {
  std::string out;
  std::size_t pos = 0;
  bool any = false;
  while (true) {
    const std::size_t m = s.find(from, pos);
    if (m == std::string::npos) break;
    if (!any) out.reserve(s.size());
    any = true;
    out.append(s, pos, m - pos);
    out.append(to);
    pos = m + from.size();
  }
  if (!any) return;
  out.append(s, pos, std::string::npos);
  s = std::move(out);
}

}  // namespace

AttrList xml_attributes(std::string_view t) {
  AttrList out;
  std::size_t i = 0;
  const std::size_t n = t.size();
  // Each pass that gets as far as a name consumes at least one character, so the early continues
  // below cannot loop forever.
  while (i < n) {
    while (i < n && !name_start(t[i])) ++i;
    if (i >= n) break;
    const std::size_t name_begin = i;
    while (i < n && name_char(t[i])) ++i;
    const std::string_view name = t.substr(name_begin, i - name_begin);
    while (i < n && t[i] == ' ') ++i;
    if (i >= n) break;
    if (t[i] != '=') continue;  // drop the name, rescan from here
    ++i;
    while (i < n && t[i] == ' ') ++i;
    if (i >= n) break;
    const char quote = t[i];
    // An unquoted value is then scanned as a name: in x=5 y="1" both x and 5 are dropped and y is
    // kept.
    if (quote != '"' && quote != '\'') continue;
    ++i;
    std::size_t end = t.find(quote, i);
    // A missing closing quote lets the value run to the end of the text instead of losing it.
    if (end == std::string_view::npos) end = n;
    std::string value(t.substr(i, end - i));
    if (value.find('&') != std::string::npos) {
      replace_all(value, "&quot;", "\"");
      replace_all(value, "&apos;", "'");
      replace_all(value, "&lt;", "<");
      replace_all(value, "&gt;", ">");
      // The ampersand goes last so that text is decoded only once: "&amp;lt;" ends as "&lt;", not
      // as "<".
      replace_all(value, "&amp;", "&");
    }
    out.emplace_back(std::string(name), std::move(value));
    i = end < n ? end + 1 : n;
  }
  return out;
}

const std::string* xml_attr(const AttrList& attrs, std::string_view name) {
  // The result points into `attrs`, so the list must stay alive and unchanged while it is used.
  for (const auto& [k, v] : attrs)
    if (k == name) return &v;
  return nullptr;
}

bool xml_attr_flag(const AttrList& attrs, std::string_view first, std::string_view second) {
  const std::string* v = xml_attr(attrs, first);
  // The second name counts only when the first is absent: a first value of "0" gives false even if
  // the second is "1".
  if (v == nullptr) v = xml_attr(attrs, second);
  if (v == nullptr) return false;
  const std::string_view s = text::trim(*v);
  return s == "1" || text::iequals_ascii(s, "true");
}

std::vector<ShortcutBlock> shortcut_blocks(std::string_view text) {
  // The trailing space keeps longer names such as "<ShortcutPath" from starting a block.
  constexpr std::string_view open = "<Shortcut ";
  constexpr std::string_view close = "</Shortcut>";
  std::vector<ShortcutBlock> out;
  std::size_t pos = 0;
  while (pos < text.size()) {
    const std::size_t m = text.find(open, pos);
    if (m == std::string_view::npos) break;
    std::size_t end = text.find(close, m);
    if (end == std::string_view::npos) end = text.size();
    const std::string_view block = text.substr(m, end - m);
    std::string_view own = block.substr(open.size());
    if (const std::size_t gt = own.find('>'); gt != std::string_view::npos) own = own.substr(0, gt);
    out.push_back({own, block});
    pos = std::max(m + open.size(), end);
  }
  return out;
}

}  // namespace tamrix::resolume
