// Song documents and the pad and swap lists they hold: read or refused with a message; a
// document that is read writes out to a text that reads back the same, and reads the same from
// the JSON value of its text.
#include "documents/song_doc.hpp"
#include "documents/song_doc_json.hpp"
#include "documents/target.hpp"
#include "documents/target_json.hpp"
#include "fuzz_target.hpp"
#include "json/json.hpp"

using namespace tamrix;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text = fuzz::as_text(data, size);
  const auto doc = song_doc_from_json(text);
  if (doc) {
    const auto again = song_doc_from_json(write_song_doc_json(*doc));
    fuzz::check(again.has_value(), "a written song document does not read back");
    fuzz::check(*again == *doc, "a written song document reads back changed");
  } else {
    fuzz::check(!doc.error().empty(), "a refused song document has no message");
  }
  // The same text as a command argument: parsed to a value with its integers beyond 64 bits
  // listed, then read from the value. A document the text gives, the value gives too.
  json::BigIntegers big;
  if (const auto value = json::parse(text, big)) {
    const auto from_value = song_doc_from_value_ref(*value, big);
    if (doc) {
      fuzz::check(from_value.has_value(), "a song document read from text does not read from its value");
      fuzz::check(*from_value == *doc, "a song document reads from its value changed");
    } else if (!from_value) {
      fuzz::check(!from_value.error().empty(), "a refused song document value has no message");
    }
  }
  (void)pad_from_text(text);
  (void)swap_from_text(text);
  (void)targets_from_text(text);
  (void)target_msg_from_text(text);
  return 0;
}
