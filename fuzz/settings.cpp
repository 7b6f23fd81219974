// "settings.json" and its parts: read or refused with a message; what is read writes out to a
// text that reads back the same.
#include <string>

#include "documents/settings.hpp"
#include "documents/settings_json.hpp"
#include "fuzz_target.hpp"

using namespace tamrix;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text = fuzz::as_text(data, size);
  if (const auto s = settings_from_text(text)) {
    const auto again = settings_from_text(write_settings_json(*s));
    fuzz::check(again && *again == *s, "written settings read back changed");
  } else {
    fuzz::check(!s.error().empty(), "refused settings have no message");
  }
  if (const auto r = resolume_cfg_from_text(text)) {
    std::string out;
    write_resolume_cfg(out, *r);
    const auto again = resolume_cfg_from_text(out);
    fuzz::check(again && *again == *r, "a written Resolume part reads back changed");
  }
  if (const auto b = bpm_sync_from_text(text)) {
    std::string out;
    write_bpm_sync(out, *b);
    const auto again = bpm_sync_from_text(out);
    fuzz::check(again && *again == *b, "a written tempo part reads back changed");
  }
  return 0;
}
