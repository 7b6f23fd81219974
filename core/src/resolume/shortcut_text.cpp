/*
 * Extracts parameters and MIDI bindings from shortcut preset texts, and device names from a MIDI
 * settings text. Both preset readers cut the text into shortcut blocks, read a block's own
 * attributes, then look inside it for the address and the choice data. A block that fails a check
 * is skipped and the rest still count. collect_known adds to the map its caller passes, so results
 * build up over several texts.
 */
#include "resolume/shortcut_text.hpp"

#include <algorithm>

#include "resolume/xml_scan.hpp"
#include "resparam/param.hpp"
#include "resparam/unicode_text.hpp"
#include "text/text.hpp"

namespace tamrix::resolume {

bool is_xml_file_name(std::string_view name) {
  const std::size_t dot = name.rfind('.');
  // In ".xml" the last dot is at position 0, which means there is no stem; "a.b.xml" is judged by
  // its last dot.
  if (dot == std::string_view::npos || dot == 0) return false;
  return text::iequals_ascii(name.substr(dot + 1), "xml");
}

namespace {

std::string attr_or_empty(const AttrList& attrs, std::string_view name) {
  const std::string* v = xml_attr(attrs, name);
  return v ? *v : std::string();
}

// The "path" of the block's last "ShortcutPath" element named "InputPath".
std::optional<std::string> input_path(std::string_view block) {
  std::optional<std::string> path;
  for (std::string_view e : xml_elements(block, "ShortcutPath")) {
    const AttrList attrs = xml_attributes(e);
    const std::string* name = xml_attr(attrs, "name");
    if (name == nullptr || *name != "InputPath") continue;
    // Later matches overwrite earlier ones, even with an empty string when "path" is missing; both
    // callers then skip the block.
    path = attr_or_empty(attrs, "path");
  }
  return path;
}

std::optional<AttrList> first_element(std::string_view text, std::string_view tag) {
  auto elems = xml_elements(text, tag);
  if (elems.empty()) return std::nullopt;
  return xml_attributes(elems.front());
}

}  // namespace

void collect_known(std::string_view text, resparam::KnownMap& map) {
  for (const ShortcutBlock& b : shortcut_blocks(text)) {
    const AttrList own = xml_attributes(b.attrs);
    const resparam::PType type = resparam::ptype_of_node(attr_or_empty(own, "paramNodeName"));
    if (type == resparam::PType::unknown) continue;

    // Lower-cased with the full mapping, the same form the rulebook looks up,
    // so a path with non-ASCII capitals can still be found.
    std::string address = resparam::lower_unicode(text::trim(input_path(b.body).value_or(std::string())));
    // An address with "*" is an OSC pattern that can match several parameters, so it cannot be the
    // key of one.
    if (address.empty() || address.front() != '/' || address.find('*') != std::string::npos) continue;

    std::int32_t choices = 0;
    if (auto sub = first_element(b.body, "Subtarget")) {
      if (const std::string* v = xml_attr(*sub, "numChoices")) choices = text::parse_i32(*v).value_or(0);
    }

    // try_emplace leaves an existing entry alone, so choice counts of 4, 7 and 3 for one address
    // end as 7 with the first type.
    auto [it, inserted] = map.try_emplace(std::move(address), resparam::KnownParam{type, choices});
    if (!inserted) it->second.numChoices = std::max(it->second.numChoices, choices);
  }
}

std::optional<std::string> active_midi_preset(std::string_view text) {
  auto attrs = first_element(text, "ShortcutPresetManager");
  if (!attrs) return std::nullopt;
  const std::string* v = xml_attr(*attrs, "MidiShortcutPreset");
  if (v == nullptr || text::trim(*v).empty()) return std::nullopt;
  return *v;
}

namespace {

void add_section(std::string_view text, std::string_view open, std::string_view close, std::string_view attr,
                 std::vector<std::string>& out) {
  // Cutting the text down to one section keeps "device" elements of other sections out; a section
  // that is not closed after its opening adds nothing.
  const std::size_t a = text.find(open);
  const std::size_t b = text.find(close);
  if (a == std::string_view::npos || b == std::string_view::npos || b <= a) return;
  for (std::string_view e : xml_elements(text.substr(a, b - a), "device")) {
    const AttrList attrs = xml_attributes(e);
    if (const std::string* v = xml_attr(attrs, attr)) text::push_unique_trimmed(out, *v);
  }
}

}  // namespace

std::vector<std::string> midi_inputs(std::string_view text) {
  std::vector<std::string> out;
  add_section(text, "<inputDevices", "</inputDevices>", "name", out);
  add_section(text, "<controlSurfaces", "</controlSurfaces>", "port", out);
  return out;
}

std::vector<MidiShortcut> midi_shortcuts(std::string_view text) {
  std::vector<MidiShortcut> out;
  for (const ShortcutBlock& b : shortcut_blocks(text)) {
    const AttrList own = xml_attributes(b.attrs);
    MidiShortcut s;
    s.param = attr_or_empty(own, "paramNodeName");
    s.device = attr_or_empty(own, "inputDeviceName");
    if (const std::string* v = xml_attr(own, "behaviour")) {
      const auto n = text::parse_i64(*v);
      // Keeps the low 32 bits of a positive number: 4294967297 becomes 1. Zero, negative and
      // unparsable values become 0.
      s.behaviour =
          (n && *n > 0) ? static_cast<std::uint32_t>(static_cast<std::uint64_t>(*n) & 0xFFFFFFFFu) : 0;
    }
    s.path = input_path(b.body).value_or(std::string());
    if (auto sub = first_element(b.body, "Subtarget")) {
      if (const std::string* v = xml_attr(*sub, "optionIndex"))
        s.optionIndex = text::parse_i32(*v).value_or(-1);
      if (const std::string* v = xml_attr(*sub, "numChoices")) s.numChoices = text::parse_i32(*v).value_or(0);
    }
    auto raw = first_element(b.body, "RawInputMessage");
    if (!raw) continue;
    const std::string* keytext = xml_attr(*raw, "key");
    if (keytext == nullptr) continue;
    const auto key = text::parse_u64(*keytext);
    if (!key) continue;
    // The low byte is the MIDI status and the next one the first data byte: 1968 is 0x07B0, so
    // status 0xB0 is a "cc" on channel 1 with number 7.
    const auto status = static_cast<std::uint8_t>(*key & 0xFF);
    // MIDI status bytes have the top bit set, so the switch below sees only 8 to 15. The empty
    // test must come before front().
    if ((status & 0x80) == 0 || s.path.empty() || s.path.front() != '/') continue;
    switch (status >> 4) {
      case 8:
      case 9:
        s.kind = "note";
        break;
      case 11:
        s.kind = "cc";
        break;
      case 12:
        s.kind = "pc";
        break;
      case 14:
        s.kind = "pb";
        break;
      default:
        s.kind = "other";
        break;
    }
    // The low four bits count channels from 0, hence the added 1; the mask below keeps the number
    // within seven bits.
    s.channel = static_cast<std::uint8_t>((status & 0x0F) + 1);
    s.number = static_cast<std::uint8_t>((*key >> 8) & 0x7F);
    out.push_back(std::move(s));
  }
  return out;
}

}  // namespace tamrix::resolume
