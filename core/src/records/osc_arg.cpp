#include "records/osc_arg.hpp"

#include <array>

#include "json/json_read.hpp"

namespace tamrix {

namespace {
constexpr std::array<std::string_view, 2> osc_arg_keys{"type", "value"};
constexpr json::RecordInfo osc_arg_info{"struct OscArg", osc_arg_keys, 2, "struct OscArg with 2 elements"};
}  // namespace

std::string_view osc_arg_expecting() { return osc_arg_info.expecting; }

template <class In>
OscArg read_osc_arg(In& in) {
  OscArg arg;
  json::read_record(in, arg, osc_arg_info, [](In& f, OscArg& a, std::size_t i) {
    if (i == 0)
      a.type = json::read_string(f);
    else
      a.value = f.any();
  });
  return arg;
}

template <class In>
std::vector<OscArg> read_osc_args(In& in) {
  return json::read_list<OscArg>(in, [](In& e) { return read_osc_arg(e); });
}

template OscArg read_osc_arg(json::TextIn&);
template OscArg read_osc_arg(json::ValueTake&);
template OscArg read_osc_arg(json::ValueRef&);
template std::vector<OscArg> read_osc_args(json::TextIn&);
template std::vector<OscArg> read_osc_args(json::ValueTake&);
template std::vector<OscArg> read_osc_args(json::ValueRef&);

std::expected<std::vector<OscArg>, std::string> osc_arg_from_text(std::string_view text) {
  return json::read_text(text, [](json::TextIn& in) { return read_osc_args(in); });
}

std::expected<OscArg, std::string> osc_arg_from_value(json::Value value) {
  return json::read_value<true>(value, [](json::ValueTake& in) { return read_osc_arg(in); });
}

std::expected<std::vector<OscArg>, std::string> osc_args_from_value(json::Value value) {
  return json::read_value<true>(value, [](json::ValueTake& in) { return read_osc_args(in); });
}

std::expected<std::vector<OscArg>, std::string> osc_arg_from_value_ref(const json::Value& value) {
  return json::read_value<false>(value, [](json::ValueRef& in) { return read_osc_args(in); });
}

void write_osc_args(json::ObjectWriter& w, std::string_view key, const std::vector<OscArg>& args) {
  std::string& out = w.key(key);
  out += '[';
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (i) out += ',';
    json::ObjectWriter a(out);
    json::write_string(a.key("type"), args[i].type);
    json::write_value(a.key("value"), args[i].value);
    a.close();
  }
  out += ']';
}

json::Value osc_arg_to_value(const std::vector<OscArg>& args) {
  json::Value list = json::Value::array();
  for (const auto& a : args) list.push_back(json::Value{{"type", a.type}, {"value", a.value}});
  return list;
}

void osc_args_to_value(json::Value& object, std::string_view key, const std::vector<OscArg>& args) {
  object[std::string(key)] = osc_arg_to_value(args);
}

}  // namespace tamrix
