// Resolume's XML files: the scanner and every reader built on it take any bytes; the slices
// the scanner hands out lie inside the text, and MIDI shortcuts keep their ranges.
#include <string>

#include "fuzz_target.hpp"
#include "resolume/prefs_text.hpp"
#include "resolume/shortcut_text.hpp"
#include "resolume/xml_scan.hpp"
#include "resparam/known_params.hpp"

using namespace tamrix;

namespace {

bool inside(std::string_view part, std::string_view whole) {
  return part.empty() ||
         (part.data() >= whole.data() && part.data() + part.size() <= whole.data() + whole.size());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text = fuzz::as_text(data, size);
  for (const std::string_view tag : {"Shortcut", "ShortcutPresetManager", "a"}) {
    for (const std::string_view attrs : resolume::xml_elements(text, tag)) {
      fuzz::check(inside(attrs, text), "an element's attributes lie outside the text");
      const resolume::AttrList list = resolume::xml_attributes(attrs);
      (void)resolume::xml_attr_flag(list, "enabled", "on");
    }
  }
  for (const resolume::ShortcutBlock& b : resolume::shortcut_blocks(text))
    fuzz::check(inside(b.attrs, text) && inside(b.body, text), "a shortcut block lies outside the text");

  // The same bytes as either preferences file.
  (void)resolume::resolume_prefs_to_value(resolume::parse_resolume_prefs(text, text));
  resparam::KnownMap known;
  resolume::collect_known(text, known);
  (void)resolume::active_midi_preset(text);
  (void)resolume::midi_inputs(text);
  for (const resolume::MidiShortcut& m : resolume::midi_shortcuts(text)) {
    fuzz::check(m.channel >= 1 && m.channel <= 16, "a MIDI channel outside 1..16");
    fuzz::check(m.number <= 127, "a MIDI number above 127");
  }
  return 0;
}
