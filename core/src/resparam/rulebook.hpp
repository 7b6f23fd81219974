#pragma once
// The parameter rulebook: what a Resolume OSC address is from its text
// alone (type, bounds, unit, guessed or not), corrected by the table of
// parameters known from Resolume's shortcut files.
#include <cstddef>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "resparam/known_params.hpp"
#include "resparam/param.hpp"

namespace tamrix::resparam {

// Upper bound on the options a known choice gets ("1" … "n"); the count
// comes from a file, so a hostile value must not allocate without end.
inline constexpr std::int32_t kMaxKnownChoices = 4096;

using Pieces = std::span<const std::string_view>;

// The record for an address; never fails. `address` is the trimmed,
// lower-cased address.
Param rule(std::string_view address);

// rule() for an address that is already trimmed, well-formed and lower-cased
// (normalize_address would return it unchanged); the record's `address` is
// left empty. For callers that hold many such addresses.
Param rule_normalized(std::string_view address);
// The same with the known-parameter table given (null: none) instead of the installed one.
Param rule_normalized(std::string_view address, const KnownMap* known);

// rule_normalized() for the many addresses of one composition. The address rules read the
// numbers of layers, clips, groups, columns and decks only as being numbers, so their results are
// kept per address with those numbers set to 0: a composition's thousands of clips share a few
// dozen. The known-parameter table is still looked up with each exact address.
class RuleMemo {
 public:
  explicit RuleMemo(const KnownMap* known) : known_(known) {}
  // The record stays valid until the next call.
  const Param& rule(std::string_view normalized);

 private:
  // An open-addressing table of the keys seen, found by hash; it doubles when half full.
  struct Slot {
    std::uint32_t hash = 0;
    bool used = false;
    std::uint8_t shape = 0;  // which numbered prefix came before `tail`
    std::string tail;
    Param rec;
  };
  Slot& slot_for(std::uint32_t hash, std::uint8_t shape, std::string_view tail);
  std::size_t used_ = 0;
  const KnownMap* known_;
  std::vector<Slot> slots_;
  Param known_rec_;  // a record the known table changed
};

// Label made from an address: "L2 · Clip 3 · connect".
std::string short_name(std::string_view address);

// True for a 0..10 range whose address ends in "speed".
bool speed_curve(const Param& p);

// Current value on a 0..1 scale, at most four decimals.
double normalized_value(const Param& p);

// Text of a web-API value (number text, the text, or an object's "value").
std::string fmt_value_text(const nlohmann::json* v);

// Inner rules, on the pieces after a prefix.
Param range_param(std::string_view unit, double min, double max);
Param rule_layer(Pieces rest);
Param rule_group(Pieces rest);
Param rule_column(Pieces rest);
Param rule_deck(Pieces rest);
Param rule_clip(Pieces rest);
Param rule_effect(std::string_view name, Pieces rest);
std::optional<Param> rule_node(Pieces q);
Param rule_transport(std::string_view piece);
std::optional<Param> rule_transform(std::string_view piece);

}  // namespace tamrix::resparam
