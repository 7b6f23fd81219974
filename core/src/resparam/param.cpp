/*
 * Turns single parameter and clip nodes of a parsed composition into records, and records back
 * into JSON. param_of hands a fresh record to read_param, which takes the node's members in one
 * pass and then fills the record in a fixed order: type, options, then the value, which for
 * choices and states depends on both. Numbers are read by json_number and ids by json_i64, and a
 * member of an unsuitable kind leaves its field empty. The remaining functions work on type names,
 * address pieces and hashes, and no function keeps state between calls.
 */
#include "resparam/param.hpp"

#include "resparam/param_node.hpp"

#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>

#include "text/text.hpp"

namespace tamrix::resparam {

using nlohmann::json;

std::string_view ptype_text(PType t) {
  switch (t) {
    case PType::event:
      return "event";
    case PType::boolean:
      return "bool";
    case PType::range:
      return "range";
    case PType::choice:
      return "choice";
    case PType::color:
      return "color";
    case PType::text:
      return "text";
    case PType::state:
      return "state";
    default:
      return "unknown";
  }
}

json ptype_to_value(PType t) { return json(std::string(ptype_text(t))); }

namespace {

// JSON has no infinity or NaN, so a non-finite number, such as the infinity parse_decimal gives
// for "1e400", becomes null like a missing one.
json number_or_null(const std::optional<double>& v) {
  if (!v || !std::isfinite(*v)) return nullptr;
  return *v;
}

// The whole trimmed text must be one number: "12 px" gives nothing, because parsing stops before
// the end. from_chars ignores the locale, so the decimal mark is a dot everywhere.
std::optional<double> parse_decimal(std::string_view s) {
  s = text::trim(s);
  if (s.empty()) return std::nullopt;
  // from_chars takes no leading "+"; a decimal text may have one.
  if (s.front() == '+') {
    s.remove_prefix(1);
    // Without this check "+-5" would read as -5 once its plus is gone.
    if (s.empty() || s.front() == '-' || s.front() == '+') return std::nullopt;
  }
  double out = 0.0;
  auto [ptr, ec] = std::from_chars(s.data(), s.data() + s.size(), out, std::chars_format::general);
  if (ptr != s.data() + s.size()) return std::nullopt;
  if (ec == std::errc::result_out_of_range) {
    // Too large reads as an infinity, too small as zero, with the text's sign.
    const bool neg = s.front() == '-';
    const std::size_t e = s.find_first_of("eE");
    // from_chars leaves `out` untouched when the result is out of range, so the text itself
    // decides: "1e-400" has a minus after its e and gives 0.0, while "-1e400" gives negative
    // infinity.
    const bool tiny = e != std::string_view::npos
                          ? (e + 1 < s.size() && s[e + 1] == '-')
                          : (s.starts_with("0") || s.starts_with("-0") || s.starts_with("."));
    if (tiny) return neg ? -0.0 : 0.0;
    return neg ? -std::numeric_limits<double>::infinity() : std::numeric_limits<double>::infinity();
  }
  if (ec != std::errc()) return std::nullopt;
  return out;
}

// A whole number of 0 or more (integer JSON numbers, or floats without fraction).
std::optional<std::uint64_t> json_whole(tamrix::json::Node v) {
  if (v.is_number_unsigned()) return v.as_u64();
  if (v.is_number_integer()) {
    const std::int64_t i = v.as_i64();
    if (i >= 0) return static_cast<std::uint64_t>(i);
    return std::nullopt;
  }
  if (v.is_number_float()) {
    const double d = v.as_double();
    // The bound lies just under 2^64 (about 1.845e19); casting a double at or above that to
    // uint64_t is undefined behaviour.
    if (std::isfinite(d) && d >= 0.0 && d == std::floor(d) && d < 1.8e19)
      return static_cast<std::uint64_t>(d);
  }
  return std::nullopt;
}

// Names must match exactly, case included. Any other name gives unknown, and read_param then does
// not fall back on the kind of the value.
PType ptype_of_valuetype(std::string_view t) {
  if (t == "ParamEvent") return PType::event;
  if (t == "ParamBoolean") return PType::boolean;
  if (t == "ParamRange" || t == "ParamFloat" || t == "ParamInteger" || t == "ParamInt" ||
      t == "ParamNumber" || t == "ParamDouble")
    return PType::range;
  if (t == "ParamChoice") return PType::choice;
  if (t == "ParamColor") return PType::color;
  if (t == "ParamText" || t == "ParamString") return PType::text;
  if (t == "ParamState") return PType::state;
  return PType::unknown;
}

}  // namespace

std::optional<std::int64_t> json_i64(tamrix::json::Node v) {
  // The kind is read once: the index reads the ids of hundreds of thousands of nodes.
  switch (v.kind()) {
    case tamrix::json::NodeKind::signed_int:
      return v.as_i64();
    case tamrix::json::NodeKind::unsigned_int: {
      const std::uint64_t u = v.as_u64();
      // An unsigned number above 2^63-1 gives nothing, as the cast would turn it negative.
      if (u <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
        return static_cast<std::int64_t>(u);
      return std::nullopt;
    }
    default:
      return std::nullopt;
  }
}

json param_to_value(const Param& p) {
  json o = json::object();
  o["address"] = p.address;
  o["ptype"] = ptype_to_value(p.ptype);
  o["label"] = p.label;
  o["min"] = number_or_null(p.min);
  o["max"] = number_or_null(p.max);
  o["unit"] = p.unit;
  o["options"] = p.options;
  o["value"] = number_or_null(p.value);
  o["piano"] = p.piano;
  o["toggle"] = p.toggle;
  o["empty"] = p.empty;
  o["exact"] = p.exact;
  o["guess"] = p.guess;
  if (p.id) o["id"] = *p.id;
  if (p.watch) o["watch"] = *p.watch;
  return o;
}

// Integers beyond 2^53 may be rounded here, which is why read_param takes the id through json_i64.
std::optional<double> json_number(tamrix::json::Node v) {
  switch (v.kind()) {
    case tamrix::json::NodeKind::unsigned_int:
    case tamrix::json::NodeKind::signed_int:
    case tamrix::json::NodeKind::floating:
      return v.as_double();
    case tamrix::json::NodeKind::boolean:
      return v.as_bool() ? 1.0 : 0.0;
    case tamrix::json::NodeKind::string:
      return parse_decimal(v.as_string());
    default:
      return std::nullopt;
  }
}

ParamNodeMembers param_node_members(tamrix::json::Node node) {
  ParamNodeMembers m;
  using namespace std::string_view_literals;
  for (const auto& [key, v] : node.members()) {
    // The length picks the few names worth comparing, so most other keys cost no text comparison.
    // When a key repeats, its last value wins.
    switch (key.size()) {
      case 2:
        if (key == "id"sv) m.id = v;
        break;
      case 3:
        if (key == "min"sv)
          m.min = v;
        else if (key == "max"sv)
          m.max = v;
        break;
      case 4:
        if (key == "view"sv) m.view = v;
        break;
      case 5:
        if (key == "value"sv)
          m.value = v;
        else if (key == "index"sv)
          m.index = v;
        break;
      case 7:
        if (key == "options"sv)
          m.options = v;
        else if (key == "palette"sv)
          m.palette = v;
        break;
      case 9:
        if (key == "valuetype"sv) {
          m.valuetype = v;
          // Once a valuetype text has been seen this stays true, even if a repeated key later
          // replaces it with another kind.
          m.string_valuetype = m.string_valuetype || v.is_string();
        }
        break;
      default:
        break;
    }
  }
  return m;
}

Param param_of(tamrix::json::Node node, std::string_view label) {
  Param p;
  read_param(node, label, p);
  return p;
}

void read_param(tamrix::json::Node node, std::string_view label, Param& p) {
  read_param(param_node_members(node), label, p);
}

void read_param(const ParamNodeMembers& m, std::string_view label, Param& p) {
  // The type, the options and the id are not reset here because each is assigned on every path
  // below; a new field needs one or the other, or a reused record carries over the previous node's
  // data.
  p.address.clear();
  p.label.assign(label);
  p.min.reset();
  p.max.reset();
  p.unit.clear();
  p.value.reset();
  p.piano = p.toggle = p.empty = p.guess = p.secondary = false;
  p.exact = true;
  p.watch.reset();

  const tamrix::json::Node value = m.value;
  // A non-empty valuetype text decides alone; the JSON kind of the value counts only without one.
  if (m.valuetype.is_string() && !m.valuetype.as_string().empty()) {
    p.ptype = ptype_of_valuetype(m.valuetype.as_string());
  } else if (value.is_boolean()) {
    p.ptype = PType::boolean;
  } else if (value.is_number()) {
    p.ptype = PType::range;
  } else if (value.is_string()) {
    p.ptype = PType::text;
  } else {
    p.ptype = PType::unknown;
  }

  // Elements that are not texts are kept as their compact JSON text. The strings the record
  // already holds are reused.
  std::size_t count = 0;
  if (m.options.is_array()) {
    for (const tamrix::json::Node e : m.options.elements()) {
      if (count == p.options.size()) p.options.emplace_back();
      std::string& o = p.options[count++];
      o.clear();
      if (e.is_string())
        o.assign(e.as_string());
      else
        tamrix::json::write_node(o, e);
    }
  }
  // Drops what a longer previous list left behind: after five options, a node with two overwrites
  // the first two and cuts the other three.
  p.options.resize(count);

  if (p.ptype == PType::choice || p.ptype == PType::state) {
    // The value is an option position. A readable index wins; otherwise the first option equal to
    // the value's text does, so "B" among "A", "B", "B" gives 1. Only then is the value itself
    // read as a number.
    if (auto idx = json_number(m.index)) {
      p.value = idx;
    } else {
      const std::string_view sought = value.as_string();
      for (std::size_t i = 0; i < p.options.size(); ++i) {
        if (p.options[i] == sought) {
          p.value = static_cast<double>(i);
          break;
        }
      }
      if (!p.value) p.value = json_number(value);
    }
  } else {
    p.value = json_number(value);
  }

  if (m.view.is_object() && !m.view.empty()) {
    if (const tamrix::json::Node suffix = m.view.find("suffix"); suffix.is_string())
      p.unit.assign(text::trim(suffix.as_string()));
  }

  // Other types keep empty bounds even if the node carries a min or max.
  if (p.ptype == PType::range) {
    p.min = json_number(m.min);
    p.max = json_number(m.max);
  }

  p.id = json_i64(m.id);
}

PType ptype_of_node(std::string_view value_type) {
  std::string_view t = text::trim(value_type);
  if (t == "ParamEvent") return PType::event;
  // The bool forms must be tested before the plain "RangedParam" prefix below, which would
  // otherwise claim "RangedParam[bool]" as a range.
  if (t == "ParamBoolean" || t.starts_with("RangedParam[bool]") || t.starts_with("Param[bool]"))
    return PType::boolean;
  if (t.starts_with("ParamChoice")) return PType::choice;
  if (t == "ParamRange" || t.starts_with("RangedParam")) return PType::range;
  if (t.starts_with("ParamColor")) return PType::color;
  if (t.starts_with("ParamState")) return PType::state;
  if (t.starts_with("ParamText") || t.starts_with("ParamString")) return PType::text;
  return PType::unknown;
}

TriggerStyle trigger_style(tamrix::json::Node clip) {
  if (!clip.is_object() || clip.empty()) return {};
  tamrix::json::Node style = clip.find("triggerstyle");
  // The second name is tried only when the first is absent, not when it is present but unusable.
  if (!style.exists()) style = clip.find("cliptriggerstyle");
  if (!style.exists()) return {};

  std::string text;
  if (style.is_object()) {
    // Option n in lower case (the empty text for an option that is no text), read only when
    // needed: a composition has thousands of clips.
    const tamrix::json::Node opts = style.find("options");
    const std::size_t count = opts.is_array() ? opts.size() : 0;
    auto option = [&](std::uint64_t n) {
      const tamrix::json::Node e = opts.at(static_cast<std::size_t>(n));
      return e.is_string() ? text::lower_ascii(e.as_string()) : std::string();
    };
    const std::optional<std::uint64_t> index = json_whole(style.find("index"));
    const tamrix::json::Node value = style.find("value");
    auto builtin = [](std::uint64_t n) -> std::string {
      switch (n) {
        case 0:
          return "normal";
        case 1:
          return "toggle";
        case 2:
          return "piano";
        default:
          return {};
      }
    };
    if (value.is_string()) {
      text = text::lower_ascii(value.as_string());
    } else if (index && *index < count) {
      // The index is below the option count here, so the lookup stays in range.
      text = option(*index);
    } else if (value.is_number()) {
      // A negative or fractional number counts as 0. With options present, a number past their end
      // gives the empty text; the built-in names serve only when there are none, so 2 then means
      // "piano".
      std::uint64_t n = json_whole(value).value_or(0);
      if (count > 0)
        text = n < count ? option(n) : std::string();
      else
        text = builtin(n);
    } else if (index) {
      text = builtin(*index);
    }
  }
  // The words are searched anywhere in the text, so one text may set both flags, and an empty text
  // sets neither.
  return {text.find("piano") != std::string::npos, text.find("toggle") != std::string::npos};
}

std::uint32_t text_hash(std::string_view key) {
  constexpr std::uint64_t kMul = 0x9E3779B97F4A7C15ull;
  // The length seeds the hash because the tail is padded with zeros: "a" and "a" followed by a
  // zero byte load the same word and differ only here.
  std::uint64_t h = key.size() * kMul;
  const char* p = key.data();
  std::size_t n = key.size();
  while (n >= 8) {
    std::uint64_t w;
    // memcpy allows a key at any alignment, where reading through a cast pointer would not.
    std::memcpy(&w, p, 8);
    h = (h ^ w) * kMul;
    h ^= h >> 29;
    p += 8;
    n -= 8;
  }
  if (n > 0) {
    std::uint64_t w = 0;
    std::memcpy(&w, p, n);
    h = (h ^ w) * kMul;
  }
  h ^= h >> 33;
  h *= 0xFF51AFD7ED558CCDull;
  h ^= h >> 33;
  h *= 0xC4CEB9FE1A85EC53ull;
  h ^= h >> 33;
  return static_cast<std::uint32_t>(h);
}

// The pieces are views into `s`, so its characters must outlive the result.
std::vector<std::string_view> split_pieces(std::string_view s) {
  std::vector<std::string_view> out;
  std::size_t i = 0;
  while (i <= s.size()) {
    // For "/a//b/" the slashes are found at 0, 2, 3 and 5; positions 0 and 3 yield empty pieces,
    // which are skipped, leaving "a" and "b".
    std::size_t j = s.find('/', i);
    if (j == std::string_view::npos) j = s.size();
    if (j > i) out.push_back(s.substr(i, j - i));
    i = j + 1;
  }
  return out;
}

bool connects_clips(std::string_view address) {
  // Must stay alive as long as the pieces, which point into it.
  const std::string lower = text::lower_ascii(address);
  const auto p = split_pieces(lower);
  const std::size_t n = p.size();
  if (n == 0) return false;
  if (n == 3 && p[0] == "composition" && (p[1] == "selectedclip" || p[1] == "selectedcolumn") &&
      p[2] == "connect")
    return true;
  if (n == 4 && p[0] == "composition" && p[1] == "columns" && p[3] == "connect") return true;
  // Matches such as "/composition/layers/2/clips/3/connect". The pieces at the number positions
  // are not checked, so any text there is accepted.
  if (n == 6 && p[0] == "composition" && p[5] == "connect" &&
      ((p[1] == "layers" && p[3] == "clips") || (p[1] == "groups" && p[3] == "columns")))
    return true;
  // These names count at any depth, whatever stands before them.
  const std::string_view last = p.back();
  return last == "connectnextclip" || last == "connectprevclip" || last == "connectnextcolumn" ||
         last == "connectprevcolumn" || last == "forwards" || last == "backwards";
}

bool bool_param_is_on(const Param& p) {
  const std::string_view a = p.address;
  // For the bypassed address of an effect the stored value is not consulted; elsewhere a missing
  // value counts as off.
  if (a.size() >= 9 && a.ends_with("/bypassed") && a.find("/effects/") != std::string_view::npos) return true;
  return p.value.has_value() && *p.value != 0.0;
}

}  // namespace tamrix::resparam
