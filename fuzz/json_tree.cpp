// The JSON reader and the compact document tree: both read the same texts with the same
// failure texts, agree on the values, and what the writer prints reads back to itself. The
// reader that lists the integers beyond 64 bits reads the same values, and each integer it lists
// stands where its path says, as a float, with the digits of an integer.
#include <charconv>

#include "fuzz_target.hpp"
#include "json/json.hpp"
#include "json/json_tree.hpp"

using namespace tamrix;

namespace {

// The value at `path` inside `v`, or nullptr when the path leads nowhere.
const json::Value* follow(const json::Value& v, const std::vector<std::string>& path) {
  const json::Value* at = &v;
  for (const std::string& step : path) {
    if (at->is_object()) {
      const auto it = at->find(step);
      if (it == at->end()) return nullptr;
      at = &*it;
    } else if (at->is_array()) {
      std::size_t i = 0;
      const auto r = std::from_chars(step.data(), step.data() + step.size(), i);
      if (r.ec != std::errc{} || r.ptr != step.data() + step.size() || i >= at->size()) return nullptr;
      at = &(*at)[i];
    } else {
      return nullptr;
    }
  }
  return at;
}

bool integer_digits(std::string_view s) {
  if (s.starts_with('-')) s.remove_prefix(1);
  if (s.size() < 19 || s.front() == '0') return false;
  for (char c : s)
    if (c < '0' || c > '9') return false;
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text = fuzz::as_text(data, size);
  const auto value = json::parse(text);
  const auto tree = json::Tree::parse(text);
  json::BigIntegers big;
  const auto listed = json::parse(text, big);
  fuzz::check(value.has_value() == tree.has_value(), "the reader and the tree disagree on success");
  fuzz::check(value.has_value() == listed.has_value(), "listing big integers changes the reading");
  if (!value) {
    fuzz::check(value.error() == tree.error(), "the reader and the tree fail with different texts");
    fuzz::check(value.error() == listed.error(), "listing big integers changes the failure");
    fuzz::check(big.empty(), "a text that does not read lists big integers");
    return 0;
  }
  const std::string printed = json::dump(*value);
  fuzz::check(json::dump(*listed) == printed, "listing big integers changes the value");
  for (const auto& e : big.entries()) {
    const json::Value* at = follow(*listed, e.path);
    fuzz::check(at != nullptr && at->is_number_float(), "a listed big integer is not where its path says");
    fuzz::check(integer_digits(e.digits), "a listed big integer has no integer's digits");
  }
  fuzz::check(printed == json::dump(tree->root()), "the reader and the tree hold different values");
  const auto again = json::parse(printed);
  fuzz::check(again.has_value(), "printed JSON does not read back");
  fuzz::check(json::dump(*again) == printed, "printed JSON reads back to another value");
  return 0;
}
