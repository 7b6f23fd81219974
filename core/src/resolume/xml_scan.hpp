#pragma once
// A small text scanner for Resolume's XML files. It finds elements by tag
// name and reads their attributes; it does not parse XML (no nesting, no
// comments), which is all these flat preference and shortcut files need.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tamrix::resolume {

using Attr = std::pair<std::string, std::string>;
using AttrList = std::vector<Attr>;

// The attribute text of every element named `tag`, in document order
// (slices of `text`; a trailing "/" of an empty element included).
std::vector<std::string_view> xml_elements(std::string_view text, std::string_view tag);

// The attributes of one element's attribute text, duplicates kept.
AttrList xml_attributes(std::string_view attrs);

// Value of the first attribute with exactly this name, or null.
const std::string* xml_attr(const AttrList& attrs, std::string_view name);

// "1" or "true" (any case), trimmed, of the first name, else of the second.
bool xml_attr_flag(const AttrList& attrs, std::string_view first, std::string_view second);

// Appends the trimmed text when it is not empty and not yet in the list.
void push_unique_trimmed(std::vector<std::string>& list, std::string_view text);

// A port: trimmed, optional "+", ASCII digits, at most 65535.
std::optional<std::uint16_t> parse_port(std::string_view text);

// Trimmed decimal integers: optional sign (a "-" only where allowed), digits, in range.
std::optional<std::int32_t> parse_i32(std::string_view text);
std::optional<std::int64_t> parse_i64(std::string_view text);
std::optional<std::uint64_t> parse_u64(std::string_view text);

// White space trimmed at both ends (Unicode White_Space).
std::string_view trim(std::string_view text);

bool is_valid_utf8(std::string_view bytes);

// Every "<Shortcut " block of a preset file: the block runs to the next
// "</Shortcut>" (or the end); `attrs` is the shortcut's own attribute text.
struct ShortcutBlock {
  std::string_view attrs;
  std::string_view body;
};
std::vector<ShortcutBlock> shortcut_blocks(std::string_view text);

}  // namespace tamrix::resolume
