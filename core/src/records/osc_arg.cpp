/*
 * Ties the two JSON keys of an argument to its members in one table. Readers and writers of a
 * single argument use that table directly, and the list functions reach it through
 * `Codec<OscArg>`, which calls back into them. The `expected` readers differ in their source (a
 * text, a value handed over, a value only looked at) and each runs the shared template on the
 * matching input type.
 */
#include "records/osc_arg.hpp"
#include "records/osc_arg_json.hpp"

#include "records/osc_arg_codec.hpp"

namespace tamrix {

namespace {
using fields::field;
using fields::required;

constexpr auto osc_arg_table = fields::table(  //
    "struct OscArg",                           //
    field<&OscArg::type>("type", required),    //
    field<&OscArg::value>("value", required));

using ArgList = fields::List<fields::Codec<OscArg>>;
}  // namespace

std::string_view osc_arg_expecting() { return osc_arg_table.name(); }

template <class In>
OscArg read_osc_arg(In& in) {
  return fields::read(in, osc_arg_table);
}

template <class In>
std::vector<OscArg> read_osc_args(In& in) {
  return ArgList::read(in);
}

// The definitions stay in this source while the codec header calls them from others, so each input
// type needs its own explicit instantiation; a further type without a line here would fail to
// link.
template OscArg read_osc_arg(json::TextIn&);
template OscArg read_osc_arg(json::ValueTake&);
template OscArg read_osc_arg(json::ValueRef&);
template std::vector<OscArg> read_osc_args(json::TextIn&);
template std::vector<OscArg> read_osc_args(json::ValueTake&);
template std::vector<OscArg> read_osc_args(json::ValueRef&);

void write_osc_arg(std::string& out, const OscArg& arg) { osc_arg_table.write(out, arg); }
json::Value osc_arg_value(const OscArg& arg) { return osc_arg_table.value(arg); }

// Reads a whole list, as `osc_arg_from_value_ref` does; of the `expected` readers only
// `osc_arg_from_value` gives a single argument.
std::expected<std::vector<OscArg>, std::string> osc_arg_from_text(std::string_view text) {
  return json::read_text(text, [](json::TextIn& in) { return read_osc_args(in); });
}

std::expected<OscArg, std::string> osc_arg_from_value(json::Value value, const json::BigIntegers& big) {
  // `value` is this function's own object, so the reader may take parts out of it without touching
  // one the caller kept.
  return json::read_value<true>(value, big, [](json::ValueTake& in) { return read_osc_arg(in); });
}

std::expected<std::vector<OscArg>, std::string> osc_args_from_value(json::Value value,
                                                                    const json::BigIntegers& big) {
  return json::read_value<true>(value, big, [](json::ValueTake& in) { return read_osc_args(in); });
}

std::expected<std::vector<OscArg>, std::string> osc_arg_from_value_ref(const json::Value& value,
                                                                       const json::BigIntegers& big) {
  return json::read_value<false>(value, big, [](json::ValueRef& in) { return read_osc_args(in); });
}

void write_osc_args(json::ObjectWriter& w, std::string_view key, const std::vector<OscArg>& args) {
  // The key has to go out first; the list is then written as that member's value.
  ArgList::write(w.key(key), args);
}

json::Value osc_arg_to_value(const std::vector<OscArg>& args) { return ArgList::value(args); }

void osc_args_to_value(json::Value& object, std::string_view key, const std::vector<OscArg>& args) {
  object[std::string(key)] = osc_arg_to_value(args);
}

}  // namespace tamrix
