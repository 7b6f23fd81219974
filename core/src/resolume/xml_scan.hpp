#pragma once
// A small text scanner for Resolume's XML files. It finds elements by tag
// name and reads their attributes; it does not parse XML (no nesting, no
// comments), which is all these flat preference and shortcut files need.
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

// Every "<Shortcut " block of a preset file: the block runs to the next
// "</Shortcut>" (or the end); `attrs` is the shortcut's own attribute text.
struct ShortcutBlock {
  std::string_view attrs;
  std::string_view body;
};
std::vector<ShortcutBlock> shortcut_blocks(std::string_view text);

}  // namespace tamrix::resolume
