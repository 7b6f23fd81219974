#include "documents/target.hpp"

#include <array>

#include "json/json_read.hpp"

namespace tamrix {

namespace {
constexpr std::array<std::string_view, 5> target_msg_keys{"address", "args", "upArgs", "kind", "choices"};
constexpr json::RecordInfo target_msg_info{"struct TargetMsg", target_msg_keys, 0};

constexpr std::array<std::string_view, 14> target_keys{"id",   "kind",    "name",  "cueId", "address",
                                                       "args", "upArgs",  "host",  "port",  "key",
                                                       "msgs", "learned", "ptype", "piano"};
constexpr json::RecordInfo target_info{"struct Target", target_keys, 0};

template <class In>
TargetMsg read_target_msg(In& in) {
  TargetMsg m;
  json::read_record(in, m, target_msg_info, [](In& f, TargetMsg& x, std::size_t i) {
    switch (i) {
      case 0:
        x.address = json::read_string(f);
        break;
      case 1:
        x.args = read_osc_args(f);
        break;
      case 2:
        x.upArgs = read_osc_args(f);
        break;
      case 3:
        x.kind = json::read_string(f);
        break;
      default:
        x.choices = json::read_i32(f);
        break;
    }
  });
  return m;
}

template <class In>
std::optional<std::string> read_optional_string(In& in) {
  return json::read_optional(in, [](In& e) { return json::read_string(e); });
}

void write_optional_string(std::string& out, const std::optional<std::string>& s) {
  if (s)
    json::write_string(out, *s);
  else
    out += "null";
}

json::Value optional_string_value(const std::optional<std::string>& s) {
  return s ? json::Value(*s) : json::Value(nullptr);
}
}  // namespace

std::size_t target_msg_field_index(std::string_view key) { return json::field_index(target_msg_info, key); }
std::size_t target_field_index(std::string_view key) { return json::field_index(target_info, key); }
std::string_view target_msg_expecting() { return target_msg_info.expecting; }
std::string_view target_expecting() { return target_info.expecting; }

template <class In>
std::vector<TargetMsg> read_target_msgs(In& in) {
  return json::read_list<TargetMsg>(in, [](In& e) { return read_target_msg(e); });
}

template <class In>
Target read_target(In& in) {
  Target t;
  json::read_record(in, t, target_info, [](In& f, Target& x, std::size_t i) {
    switch (i) {
      case 0:
        x.id = json::read_string(f);
        break;
      case 1:
        x.kind = json::read_string(f);
        break;
      case 2:
        x.name = json::read_string(f);
        break;
      case 3:
        x.cueId = read_optional_string(f);
        break;
      case 4:
        x.address = read_optional_string(f);
        break;
      case 5:
        x.args = read_osc_args(f);
        break;
      case 6:
        x.upArgs = read_osc_args(f);
        break;
      case 7:
        x.host = json::read_string(f);
        break;
      case 8:
        x.port = json::read_u16(f);
        break;
      case 9:
        x.key = json::read_string(f);
        break;
      case 10:
        x.msgs = read_target_msgs(f);
        break;
      case 11:
        x.learned = json::read_string(f);
        break;
      case 12:
        x.ptype = json::read_string(f);
        break;
      default:
        x.piano = json::read_bool(f);
        break;
    }
  });
  return t;
}

template <class In>
std::vector<Target> read_targets(In& in) {
  return json::read_list<Target>(in, [](In& e) { return read_target(e); });
}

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
std::expected<std::vector<TargetMsg>, std::string> target_msg_from_value(json::Value value) {
  return json::read_value<true>(value, [](json::ValueTake& in) { return read_target_msgs(in); });
}
std::expected<std::vector<TargetMsg>, std::string> target_msg_from_value_ref(const json::Value& value) {
  return json::read_value<false>(value, [](json::ValueRef& in) { return read_target_msgs(in); });
}
std::expected<std::vector<Target>, std::string> targets_from_text(std::string_view text) {
  return json::read_text(text, [](json::TextIn& in) { return read_targets(in); });
}
std::expected<std::vector<Target>, std::string> targets_from_value(json::Value value) {
  return json::read_value<true>(value, [](json::ValueTake& in) { return read_targets(in); });
}
std::expected<std::vector<Target>, std::string> targets_from_value_ref(const json::Value& value) {
  return json::read_value<false>(value, [](json::ValueRef& in) { return read_targets(in); });
}
std::expected<Target, std::string> target_from_text(std::string_view text) {
  return json::read_text(text, [](json::TextIn& in) { return read_target(in); });
}
std::expected<Target, std::string> target_from_value(json::Value value) {
  return json::read_value<true>(value, [](json::ValueTake& in) { return read_target(in); });
}
std::expected<Target, std::string> target_from_value_ref(const json::Value& value) {
  return json::read_value<false>(value, [](json::ValueRef& in) { return read_target(in); });
}

void write_target_msgs(std::string& out, const std::vector<TargetMsg>& msgs) {
  out += '[';
  for (std::size_t i = 0; i < msgs.size(); ++i) {
    if (i) out += ',';
    const auto& m = msgs[i];
    json::ObjectWriter w(out);
    json::write_string(w.key("address"), m.address);
    write_osc_args(w, "args", m.args);
    write_osc_args(w, "upArgs", m.upArgs);
    json::write_string(w.key("kind"), m.kind);
    json::write_i64(w.key("choices"), m.choices);
    w.close();
  }
  out += ']';
}

void write_targets(json::ObjectWriter& w, const std::vector<Target>& targets) {
  std::string& out = w.key("targets");
  out += '[';
  for (std::size_t i = 0; i < targets.size(); ++i) {
    if (i) out += ',';
    const auto& t = targets[i];
    json::ObjectWriter o(out);
    json::write_string(o.key("id"), t.id);
    json::write_string(o.key("kind"), t.kind);
    json::write_string(o.key("name"), t.name);
    write_optional_string(o.key("cueId"), t.cueId);
    write_optional_string(o.key("address"), t.address);
    write_osc_args(o, "args", t.args);
    write_osc_args(o, "upArgs", t.upArgs);
    json::write_string(o.key("host"), t.host);
    json::write_u64(o.key("port"), t.port);
    json::write_string(o.key("key"), t.key);
    write_target_msgs(o.key("msgs"), t.msgs);
    json::write_string(o.key("learned"), t.learned);
    json::write_string(o.key("ptype"), t.ptype);
    json::write_bool(o.key("piano"), t.piano);
    o.close();
  }
  out += ']';
}

json::Value target_msgs_to_value(const std::vector<TargetMsg>& msgs) {
  json::Value list = json::Value::array();
  for (const auto& m : msgs) {
    list.push_back(json::Value{{"address", m.address},
                               {"args", osc_arg_to_value(m.args)},
                               {"upArgs", osc_arg_to_value(m.upArgs)},
                               {"kind", m.kind},
                               {"choices", m.choices}});
  }
  return list;
}

json::Value target_to_value(const Target& t) {
  json::Value v = json::Value::object();
  v["id"] = t.id;
  v["kind"] = t.kind;
  v["name"] = t.name;
  v["cueId"] = optional_string_value(t.cueId);
  v["address"] = optional_string_value(t.address);
  v["args"] = osc_arg_to_value(t.args);
  v["upArgs"] = osc_arg_to_value(t.upArgs);
  v["host"] = t.host;
  v["port"] = t.port;
  v["key"] = t.key;
  v["msgs"] = target_msgs_to_value(t.msgs);
  v["learned"] = t.learned;
  v["ptype"] = t.ptype;
  v["piano"] = t.piano;
  return v;
}

void target_to_value(json::Value& object, const std::vector<Target>& targets) {
  json::Value list = json::Value::array();
  for (const auto& t : targets) list.push_back(target_to_value(t));
  object["targets"] = std::move(list);
}

}  // namespace tamrix
