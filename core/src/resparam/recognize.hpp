#pragma once
// Recognition of a typed OSC address: what it drives in Resolume (from the
// composition's parameter index, else the rulebook), how a pad presses and
// releases it, its label and one warning code for the user interface.
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "resparam/param_index.hpp"
#include "json/json.hpp"
#include "records/osc_arg.hpp"
#include "resparam/param.hpp"

namespace tamrix::resparam {

enum class PressKind : std::uint8_t { trigger, piano, floating };

std::string_view press_kind_text(PressKind k);  // "trigger", "piano", "float"

struct Recognition {
  bool ok = false;
  Param param;
  PressKind kind = PressKind::trigger;
  std::vector<OscArg> args;
  std::vector<OscArg> upArgs;  // empty: nothing is sent on release
  std::string name;
  std::string warn;               // one warning code or empty
  std::vector<std::string> have;  // effects present, with the warning "noEffect"
  bool operator==(const Recognition&) const = default;
};

// Never fails; every problem is a warning code. `index` is null when no
// composition has been read.
Recognition recognize(std::string_view address, const ParamIndex* index);

// JSON object, members in byte order.
json::Value recognition_to_value(const Recognition& r);

// True for an effect's bypass switch: ends with "/bypassed", holds "/effects/".
bool is_effect_bypass(std::string_view address);

// Calls `f` with the piece after `prefix` (up to the next "/") of every key
// that begins with it, in the index's iteration order.
void have_iter(const ParamIndex& index, std::string_view prefix,
               const std::function<void(std::string_view)>& f);
// Those pieces as a list (repeats kept).
std::vector<std::string> collect_have(const ParamIndex& index, std::string_view prefix);

}  // namespace tamrix::resparam
