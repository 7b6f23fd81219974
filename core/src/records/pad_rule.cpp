/*
 * Describes a pad rule once, as a table of key and member pairs, and derives reading, writing and
 * key lookup from it. The `expected` readers wrap `read_pad_rule` for a text, a value handed over
 * or a value only looked at, while enclosing records reach the same template through
 * `Codec<PadRule>`. `f64_list_read` stands apart from the table and reads a bare list of numbers.
 */
#include "records/pad_rule.hpp"
#include "records/pad_rule_json.hpp"

#include "records/pad_rule_codec.hpp"

namespace tamrix {

namespace {
using fields::field;

// The order of these lines is the field numbering and the key order of the compact text, so moving
// or inserting one renumbers those behind it: "source" is 0, "snap" is 17. `max` stands behind
// `pattern`, as in the struct. No field is marked `required` here.
constexpr auto pad_rule_table = fields::table(  //
    "struct PadRule",                           //
    field<&PadRule::source>("source"),          //
    field<&PadRule::min>("min"),                //
    field<&PadRule::bars>("bars"),              //
    field<&PadRule::every>("every"),            //
    field<&PadRule::skip>("skip"),              //
    field<&PadRule::minGapMs>("minGapMs"),      //
    field<&PadRule::grid>("grid"),              //
    field<&PadRule::levelMin>("levelMin"),      //
    field<&PadRule::levelMax>("levelMax"),      //
    field<&PadRule::kinds>("kinds"),            //
    field<&PadRule::ranges>("ranges"),          //
    field<&PadRule::added>("added"),            //
    field<&PadRule::removed>("removed"),        //
    field<&PadRule::pattern>("pattern"),        //
    field<&PadRule::max>("max"),                //
    field<&PadRule::perBar>("perBar"),          //
    field<&PadRule::pos>("pos"),                //
    field<&PadRule::snap>("snap"));
// Stops the build when a line is added or dropped without changing the count in the header. A
// member added to `PadRule` alone does not trip it, so its table line must be added by hand.
static_assert(pad_rule_table.size == pad_rule_field_count);
}  // namespace

std::size_t pad_rule_field_index(std::string_view key) { return pad_rule_table.index(key); }
std::string_view pad_rule_expecting() { return pad_rule_table.name(); }

template <class In>
PadRule read_pad_rule(In& in) {
  return fields::read(in, pad_rule_table);
}

template <class In>
std::vector<double> f64_list_read(In& in) {
  return json::read_f64_list(in);
}

// Other sources see only the declarations of both templates, so every input type they use has to
// be instantiated here.
template PadRule read_pad_rule(json::TextIn&);
template PadRule read_pad_rule(json::ValueTake&);
template PadRule read_pad_rule(json::ValueRef&);
template std::vector<double> f64_list_read(json::TextIn&);
template std::vector<double> f64_list_read(json::ValueTake&);
template std::vector<double> f64_list_read(json::ValueRef&);

std::expected<PadRule, std::string> pad_rule_from_text(std::string_view text) {
  return json::read_text(text, [](json::TextIn& in) { return read_pad_rule(in); });
}

std::expected<PadRule, std::string> pad_rule_from_value(json::Value value, const json::BigIntegers& big) {
  return json::read_value<true>(value, big, [](json::ValueTake& in) { return read_pad_rule(in); });
}

std::expected<PadRule, std::string> pad_rule_from_value_ref(const json::Value& value,
                                                            const json::BigIntegers& big) {
  return json::read_value<false>(value, big, [](json::ValueRef& in) { return read_pad_rule(in); });
}

void write_pad_rule(std::string& out, const PadRule& r) { pad_rule_table.write(out, r); }

// Gives the text of a lone rule; `write_pad_rule` writes into the caller's string instead, which
// lets an enclosing record put the rule inside its own text.
std::string write_pad_rule_json(const PadRule& rule) {
  std::string out;
  write_pad_rule(out, rule);
  return out;
}

// Both float fields (`min`, `max`) are widened to 64 bits in the value.
json::Value pad_rule_to_value(const PadRule& rule) { return pad_rule_table.value(rule); }

}  // namespace tamrix
