// The JSON reader and the compact document tree: both read the same texts with the same
// failure texts, agree on the values, and what the writer prints reads back to itself.
#include "fuzz_target.hpp"
#include "json/json.hpp"
#include "json/json_tree.hpp"

using namespace tamrix;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text = fuzz::as_text(data, size);
  const auto value = json::parse(text);
  const auto tree = json::Tree::parse(text);
  fuzz::check(value.has_value() == tree.has_value(), "the reader and the tree disagree on success");
  if (!value) {
    fuzz::check(value.error() == tree.error(), "the reader and the tree fail with different texts");
    return 0;
  }
  const std::string printed = json::dump(*value);
  fuzz::check(printed == json::dump(tree->root()), "the reader and the tree hold different values");
  const auto again = json::parse(printed);
  fuzz::check(again.has_value(), "printed JSON does not read back");
  fuzz::check(json::dump(*again) == printed, "printed JSON reads back to another value");
  return 0;
}
