#include "records/pad_rule.hpp"

#include "records/enum_read.hpp"
#include "json/json_read.hpp"

namespace tamrix {

namespace {
constexpr std::array<std::string_view, pad_rule_field_count> pad_rule_keys{
    "source", "min",    "bars",  "every",   "skip",    "minGapMs", "grid",   "levelMin", "levelMax",
    "kinds",  "ranges", "added", "removed", "pattern", "max",      "perBar", "pos",      "snap"};
constexpr json::RecordInfo pad_rule_info{"struct PadRule", pad_rule_keys, 0};

template <class In>
void read_pad_rule_field(In& in, PadRule& r, std::size_t i) {
  switch (i) {
    case 0:
      r.source = read_enum<RuleSource>(in);
      break;
    case 1:
      r.min = json::read_f32(in);
      break;
    case 2:
      r.bars = json::read_u32(in);
      break;
    case 3:
      r.every = json::read_u32(in);
      break;
    case 4:
      r.skip = json::read_u32(in);
      break;
    case 5:
      r.minGapMs = json::read_u32(in);
      break;
    case 6:
      r.grid = read_enum<Grid>(in);
      break;
    case 7:
      r.levelMin = json::read_u8(in);
      break;
    case 8:
      r.levelMax = json::read_u8(in);
      break;
    case 9:
      r.kinds = read_enum_list<SectionKind>(in);
      break;
    case 10:
      r.ranges = json::read_list<std::array<double, 2>>(in, [](In& e) { return json::read_f64_pair(e); });
      break;
    case 11:
      r.added = json::read_f64_list(in);
      break;
    case 12:
      r.removed = json::read_f64_list(in);
      break;
    case 13:
      r.pattern = json::read_bool(in);
      break;
    case 14:
      r.max = json::read_f32(in);
      break;
    case 15:
      r.perBar = json::read_u32(in);
      break;
    case 16:
      r.pos = json::read_u8_list(in);
      break;
    default:
      r.snap = json::read_bool(in);
      break;
  }
}
}  // namespace

std::size_t pad_rule_field_index(std::string_view key) { return json::field_index(pad_rule_info, key); }
std::string_view pad_rule_expecting() { return pad_rule_info.expecting; }

template <class In>
PadRule read_pad_rule(In& in) {
  PadRule r;
  json::read_record(in, r, pad_rule_info, read_pad_rule_field<In>);
  return r;
}

template <class In>
std::vector<double> f64_list_read(In& in) {
  return json::read_f64_list(in);
}

template PadRule read_pad_rule(json::TextIn&);
template PadRule read_pad_rule(json::ValueTake&);
template PadRule read_pad_rule(json::ValueRef&);
template std::vector<double> f64_list_read(json::TextIn&);
template std::vector<double> f64_list_read(json::ValueTake&);
template std::vector<double> f64_list_read(json::ValueRef&);

std::expected<PadRule, std::string> pad_rule_from_text(std::string_view text) {
  return json::read_text(text, [](json::TextIn& in) { return read_pad_rule(in); });
}

std::expected<PadRule, std::string> pad_rule_from_value(json::Value value) {
  return json::read_value<true>(value, [](json::ValueTake& in) { return read_pad_rule(in); });
}

std::expected<PadRule, std::string> pad_rule_from_value_ref(const json::Value& value) {
  return json::read_value<false>(value, [](json::ValueRef& in) { return read_pad_rule(in); });
}

void write_pad_rule(std::string& out, const PadRule& r) {
  json::ObjectWriter w(out);
  write_enum(w.key("source"), r.source);
  json::write_f32(w.key("min"), r.min);
  json::write_u64(w.key("bars"), r.bars);
  json::write_u64(w.key("every"), r.every);
  json::write_u64(w.key("skip"), r.skip);
  json::write_u64(w.key("minGapMs"), r.minGapMs);
  write_enum(w.key("grid"), r.grid);
  json::write_u64(w.key("levelMin"), r.levelMin);
  json::write_u64(w.key("levelMax"), r.levelMax);
  std::string& kinds = w.key("kinds");
  kinds += '[';
  for (std::size_t i = 0; i < r.kinds.size(); ++i) {
    if (i) kinds += ',';
    write_section_kind(kinds, r.kinds[i]);
  }
  kinds += ']';
  std::string& ranges = w.key("ranges");
  ranges += '[';
  for (std::size_t i = 0; i < r.ranges.size(); ++i) {
    if (i) ranges += ',';
    json::write_f64_list(ranges, r.ranges[i]);
  }
  ranges += ']';
  json::write_f64_list(w.key("added"), r.added);
  json::write_f64_list(w.key("removed"), r.removed);
  json::write_bool(w.key("pattern"), r.pattern);
  json::write_f32(w.key("max"), r.max);
  json::write_u64(w.key("perBar"), r.perBar);
  json::write_u8_list(w.key("pos"), r.pos);
  json::write_bool(w.key("snap"), r.snap);
  w.close();
}

std::string write_pad_rule_json(const PadRule& rule) {
  std::string out;
  write_pad_rule(out, rule);
  return out;
}

json::Value pad_rule_to_value(const PadRule& rule) {
  auto v = json::parse(write_pad_rule_json(rule));
  if (!v) return json::Value(nullptr);
  // A JSON value carries the 32-bit fields widened to 64 bits.
  (*v)["min"] = json::f32_value(rule.min);
  (*v)["max"] = json::f32_value(rule.max);
  return std::move(*v);
}

}  // namespace tamrix
