/*
 * Reads and writes pad targets and their OSC messages as JSON through two field tables, the
 * message table being nested in the target table. The readers for text, for values taken over and
 * for values looked at all end in the same three templates. Lists of targets go through the codec
 * in target_codec.hpp, which calls back into the single-target functions here, so a target is
 * handled alike alone, in a list, or inside a pad or swap. Unlike song documents, values are built
 * straight from the tables and not by parsing written text.
 */
#include "documents/target.hpp"
#include "documents/target_json.hpp"

#include "documents/target_codec.hpp"
#include "records/osc_arg_codec.hpp"

namespace tamrix {

namespace {
using fields::field;

// The kind row holds an open kind, so a text outside the known names is kept and doesn't fail the
// read. Rows are written in this order.
constexpr auto target_msg_table = fields::table(  //
    "struct TargetMsg",                           //
    field<&TargetMsg::address>("address"),        //
    field<&TargetMsg::args>("args"),              //
    field<&TargetMsg::upArgs>("upArgs"),          //
    field<&TargetMsg::kind>("kind"),              //
    field<&TargetMsg::choices>("choices"));

// The msgs row names the message table as its codec, so that table has to be defined first. The
// args and upArgs rows name none and rely on the included osc_arg_codec.hpp.
constexpr auto target_table = fields::table(                                    //
    "struct Target",                                                            //
    field<&Target::id>("id"),                                                   //
    field<&Target::kind>("kind"),                                               //
    field<&Target::name>("name"),                                               //
    field<&Target::cueId>("cueId"),                                             //
    field<&Target::address>("address"),                                         //
    field<&Target::args>("args"),                                               //
    field<&Target::upArgs>("upArgs"),                                           //
    field<&Target::host>("host"),                                               //
    field<&Target::port>("port"),                                               //
    field<&Target::key>("key"),                                                 //
    field<&Target::msgs, fields::List<fields::Rec<target_msg_table>>>("msgs"),  //
    field<&Target::learned>("learned"),                                         //
    field<&Target::ptype>("ptype"),                                             //
    field<&Target::piano>("piano"));

using MsgList = fields::List<fields::Rec<target_msg_table>>;
using TargetList = fields::List<fields::Codec<Target>>;
}  // namespace

// The number is the row's position from 0: "address" is 0 and "choices" is 4 for a message, and an
// undeclared key gives 5. A target has 14 rows, so there an undeclared key gives 14. Inserting a
// row shifts the numbers after it.
std::size_t target_msg_field_index(std::string_view key) { return target_msg_table.index(key); }
std::size_t target_field_index(std::string_view key) { return target_table.index(key); }
std::string_view target_msg_expecting() { return target_msg_table.name(); }
std::string_view target_expecting() { return target_table.name(); }

template <class In>
std::vector<TargetMsg> read_target_msgs(In& in) {
  return MsgList::read(in);
}

// The one place where a target's fields are read. The codec for a target calls it, so the lists
// below and the pad and swap tables of song documents come through here too.
template <class In>
Target read_target(In& in) {
  return fields::read(in, target_table);
}

// The list reader calls the target codec for its elements, which leads back to read_target.
template <class In>
std::vector<Target> read_targets(In& in) {
  return TargetList::read(in);
}

// Code outside this source sees only the declarations, so these instantiations are what it links
// against. Song documents need read_target for all three inputs, because their own readers are
// instantiated for the same three.
template std::vector<TargetMsg> read_target_msgs(json::TextIn&);
template std::vector<TargetMsg> read_target_msgs(json::ValueTake&);
template std::vector<TargetMsg> read_target_msgs(json::ValueRef&);
template Target read_target(json::TextIn&);
template Target read_target(json::ValueTake&);
template Target read_target(json::ValueRef&);
template std::vector<Target> read_targets(json::TextIn&);
template std::vector<Target> read_targets(json::ValueTake&);
template std::vector<Target> read_targets(json::ValueRef&);

std::expected<std::vector<TargetMsg>, std::string> target_msg_from_text(std::string_view text) {
  return json::read_text(text, [](json::TextIn& in) { return read_target_msgs(in); });
}
// Takes the value over: the parameter is this function's own, so its contents may be moved into
// the messages. The _ref form below leaves the caller's value untouched, at the price of copying
// what it keeps.
std::expected<std::vector<TargetMsg>, std::string> target_msg_from_value(json::Value value,
                                                                         const json::BigIntegers& big) {
  return json::read_value<true>(value, big, [](json::ValueTake& in) { return read_target_msgs(in); });
}
std::expected<std::vector<TargetMsg>, std::string> target_msg_from_value_ref(const json::Value& value,
                                                                             const json::BigIntegers& big) {
  return json::read_value<false>(value, big, [](json::ValueRef& in) { return read_target_msgs(in); });
}
std::expected<std::vector<Target>, std::string> targets_from_text(std::string_view text) {
  return json::read_text(text, [](json::TextIn& in) { return read_targets(in); });
}
std::expected<std::vector<Target>, std::string> targets_from_value(json::Value value,
                                                                   const json::BigIntegers& big) {
  return json::read_value<true>(value, big, [](json::ValueTake& in) { return read_targets(in); });
}
std::expected<std::vector<Target>, std::string> targets_from_value_ref(const json::Value& value,
                                                                       const json::BigIntegers& big) {
  return json::read_value<false>(value, big, [](json::ValueRef& in) { return read_targets(in); });
}
// Expects one target object, where targets_from_text expects an array of them.
std::expected<Target, std::string> target_from_text(std::string_view text) {
  return json::read_text(text, [](json::TextIn& in) { return read_target(in); });
}
std::expected<Target, std::string> target_from_value(json::Value value, const json::BigIntegers& big) {
  return json::read_value<true>(value, big, [](json::ValueTake& in) { return read_target(in); });
}
std::expected<Target, std::string> target_from_value_ref(const json::Value& value,
                                                         const json::BigIntegers& big) {
  return json::read_value<false>(value, big, [](json::ValueRef& in) { return read_target(in); });
}

void write_target_msgs(std::string& out, const std::vector<TargetMsg>& msgs) { MsgList::write(out, msgs); }
// Also the writer behind the target codec, so a change here shows in written pads and swaps as
// well.
void write_target(std::string& out, const Target& target) { target_table.write(out, target); }
// Writes the key and then the array, so the caller must have the object open and must not have
// written "targets" already, or the key would appear twice. An empty list still writes the member.
void write_targets(json::ObjectWriter& w, const std::vector<Target>& targets) {
  TargetList::write(w.key("targets"), targets);
}

// Returns the bare array, while the list form of target_to_value stores its array as a member of
// an object.
json::Value target_msgs_to_value(const std::vector<TargetMsg>& msgs) { return MsgList::value(msgs); }
json::Value target_to_value(const Target& t) { return target_table.value(t); }
// Sets the "targets" member in the caller's object, replacing a list already there; the object's
// other members stay. It shares its name with the single-target form above, and the arguments
// choose between them.
void target_to_value(json::Value& object, const std::vector<Target>& targets) {
  object["targets"] = TargetList::value(targets);
}

}  // namespace tamrix
