/*
 * Turns a typed address into a parameter record, the arguments for press and release, a name and
 * at most one warning code. `recognize` refuses text it can't use, takes the record from the index
 * or else from the rulebook, checks an inexact one against the nodes that exist, and lets
 * `press_arguments` choose the values. Earlier warnings win over later ones, except that an empty
 * clip replaces whatever was found before. The index is only read.
 */
#include "resparam/recognize.hpp"
#include "records/osc_arg_json.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "resparam/osc_args.hpp"
#include "resparam/rulebook.hpp"
#include "resparam/unicode_text.hpp"
#include "text/text.hpp"
#include "text/utf8.hpp"

namespace tamrix::resparam {

namespace {

bool is_number_piece(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// White space (Unicode) or one of # * , ? [ ] { }.
bool has_bad_char(std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    const text::Utf8Unit u = text::decode_utf8(text, i);
    i += u.size;
    if (!u.well_formed) continue;  // ill-formed bytes are not white space
    switch (u.code_point) {
      case '#':
      case '*':
      case ',':
      case '?':
      case '[':
      case ']':
      case '{':
      case '}':
        return true;
      default:
        if (text::is_unicode_space(u.code_point)) return true;
    }
  }
  return false;
}

// A miss costs a pass over the whole index. Callers end the prefix with a slash, so that layer 10
// doesn't make layer 1 seem present.
bool any_key_starts_with(const ParamIndex& index, std::string_view prefix) {
  for (const ParamIndex::Ref p : index)
    if (p.address().starts_with(prefix)) return true;
  return false;
}

// `ok` stays false and the parameter stays blank, but a press value of 1 is still filled in.
Recognition refused(std::string warn) {
  Recognition r;
  r.warn = std::move(warn);
  r.args = {int_arg(1)};
  return r;
}

// Whole number by truncation toward zero, saturating; NaN gives 0.
std::int64_t truncate_i64(double v) {
  if (std::isnan(v)) return 0;
  // As a double the literal is 2^63, one past the largest int64, so equality has to saturate too:
  // casting a value outside the range is undefined.
  if (v >= 9223372036854775807.0) return std::numeric_limits<std::int64_t>::max();
  if (v <= -9223372036854775808.0) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(v);
}

// The structure checks of an address that is not in the index.
void check_structure(const ParamIndex& index, const std::string& key, Recognition& r) {
  // Walks down the pieces, with `current` as the path accepted so far, and stops at the first
  // missing node. For /composition/layers/9/clips/1/connect with no key under layers/9 the code is
  // noLayer, and the clip is never looked at.
  const std::vector<std::string_view> p = split_pieces(key);
  if (p.empty() || p[0] != "composition") {
    r.warn = "notComp";
    return;
  }
  std::string current = "/composition";
  std::size_t i = 1;
  while (i < p.size()) {
    const std::string_view piece = p[i];
    const char* missing = nullptr;
    if (piece == "layers")
      missing = "noLayer";
    else if (piece == "groups")
      missing = "noGroup";
    else if (piece == "decks")
      missing = "noDeck";
    else if (piece == "clips")
      missing = "noClip";
    else if (piece == "columns")
      missing = "noColumn";

    if (missing != nullptr && i + 1 < p.size() && is_number_piece(p[i + 1])) {
      std::string prefix = current;
      prefix.append("/").append(piece).append("/").append(p[i + 1]);
      if (!any_key_starts_with(index, prefix + "/")) {
        r.warn = missing;
        return;
      }
      // A numbered clip can have keys and still be empty, which its connect entry tells.
      if (piece == "clips" && i + 2 < p.size()) {
        const std::optional<Param> connect = index.find(prefix + "/connect");
        if (connect && connect->empty && p[i + 2] == "connect") {
          r.warn = "emptyClip";
          return;
        }
      }
      current = std::move(prefix);
      i += 2;
      continue;
    }
    // The walk ends at an effect, found or not, so the pieces below its name aren't checked.
    if (piece == "effects" && i + 1 < p.size()) {
      const std::string effects = current + "/effects/";
      std::string effect = effects;
      effect.append(p[i + 1]).append("/");
      if (!any_key_starts_with(index, effect)) {
        r.warn = "noEffect";
        r.have = collect_have(index, effects);
        // An effect's name comes back once for each of its entries; `unique` drops only
        // neighbours, so the sort has to come first.
        std::sort(r.have.begin(), r.have.end());
        r.have.erase(std::unique(r.have.begin(), r.have.end()), r.have.end());
      }
      return;
    }
    current.append("/").append(piece);
    ++i;
  }
}

// The first code stays: a missing node outranks a guess, and a guess outranks fxOn.
void set_warn(Recognition& r, const char* code) {
  if (r.warn.empty()) r.warn = code;
}

void press_arguments(Recognition& r, const std::string& key) {
  const Param& p = r.param;
  switch (p.ptype) {
    case PType::event:
      r.args = {int_arg(1)};
      r.upArgs = {int_arg(0)};
      r.kind = p.piano ? PressKind::piano : PressKind::trigger;
      if (p.guess) set_warn(r, "guess");
      break;
    case PType::boolean: {
      const bool on = bool_param_is_on(p);
      r.args = {int_arg(on ? 0 : 1)};
      r.upArgs = {int_arg(on ? 1 : 0)};
      r.kind = PressKind::piano;
      if (p.guess) set_warn(r, "guess");
      if (is_effect_bypass(key) && p.value && *p.value == 0.0) set_warn(r, "fxOn");
      break;
    }
    case PType::range: {
      // The press jumps to the far end and the release returns to the stored value. A tempo of 120
      // in 20 to 500 is 0.2083, so 1 is sent, then 0.2083; without a value it is 1, then 0.
      const double v = normalized_value(p);
      const double press = std::isnan(v) ? 0.0 : (v < 0.5 ? 1.0 : 0.0);
      r.args = {float_arg(press)};
      r.upArgs = {float_arg(v)};
      r.kind = PressKind::floating;
      if (p.guess) set_warn(r, "guess");
      break;
    }
    case PType::choice: {
      if (!p.value) {
        r.args = {int_arg(0)};
      } else {
        const std::int64_t cur = truncate_i64(*p.value);
        std::int64_t next = 0;
        const auto n = static_cast<std::int64_t>(std::min<std::size_t>(p.options.size(), INT64_MAX));
        // With fewer than two known options there is no cycle to follow, so the press switches
        // between 0 and 1.
        if (n < 2) {
          next = cur == 0 ? 1 : 0;
        } else {
          // The remainder is taken before adding 1, which would overflow at the largest int64.
          // With 4 options, 3 goes to 0, and -3 gives -2, which the next line lifts to 2.
          next = ((cur % n) + 1) % n;
          if (next < 0) next += n;
        }
        r.args = {int_arg(next)};
        if (cur != next) r.upArgs = {int_arg(cur)};
      }
      r.kind = PressKind::trigger;
      if (p.guess) set_warn(r, "guess");
      break;
    }
    case PType::color:
      r.args = {int_arg(1)};
      set_warn(r, "color");
      break;
    case PType::text:
      r.args = {OscArg{OscArgKind::string, json::Value("")}};
      set_warn(r, "text");
      break;
    case PType::state:
      r.args = {int_arg(1)};
      set_warn(r, "readOnly");
      break;
    default:
      r.args = {int_arg(1)};
      set_warn(r, "unknown");
      break;
  }
}

}  // namespace

std::string_view press_kind_text(PressKind k) {
  switch (k) {
    case PressKind::piano:
      return "piano";
    case PressKind::floating:
      return "float";
    default:
      return "trigger";
  }
}

bool is_effect_bypass(std::string_view address) {
  // Compares by exact case, so the address has to be normalized already.
  return address.size() >= 9 && address.ends_with("/bypassed") &&
         address.find("/effects/") != std::string_view::npos;
}

void have_iter(const ParamIndex& index, std::string_view prefix,
               const std::function<void(std::string_view)>& f) {
  for (const ParamIndex::Ref p : index) {
    const std::string_view address = p.address();
    // With the prefix /composition/video/effects/, a key going on with blur/opacity gives blur. A
    // piece with no slash after it is passed whole.
    if (!address.starts_with(prefix)) continue;
    const std::string_view rest = address.substr(prefix.size());
    f(rest.substr(0, rest.find('/')));
  }
}

std::vector<std::string> collect_have(const ParamIndex& index, std::string_view prefix) {
  std::vector<std::string> out;
  have_iter(index, prefix, [&](std::string_view piece) { out.emplace_back(piece); });
  return out;
}

Recognition recognize(std::string_view address, const ParamIndex* index) {
  const std::string_view trimmed = text::trim(address);
  if (trimmed.empty() || trimmed == "/" || text::iequals_ascii(trimmed, "/composition") ||
      text::iequals_ascii(trimmed, "/composition/"))
    return refused("empty");
  if (trimmed.front() != '/') return refused("slash");
  if (has_bad_char(trimmed)) return refused("chars");

  const std::string key = normalize_address(trimmed);
  // An index without entries counts as none, so nodes aren't called missing when there is nothing
  // to compare with.
  const bool have_index = index != nullptr && !index->empty();
  Recognition r;
  if (have_index) {
    if (std::optional<Param> found = index->find(key))
      r.param = std::move(*found);
    else
      r.param = rule(key);
  } else {
    r.param = rule(key);
  }
  // Has to come before `press_arguments`, where the speed curve is told by the address.
  r.param.address = key;

  if (have_index && !r.param.exact) check_structure(*index, key, r);

  if (r.param.empty)
    r.warn = "emptyClip";
  else if (r.warn.empty() && !key.starts_with("/composition/"))
    r.warn = "notComp";

  r.ok = true;
  r.name = r.param.label.empty() ? short_name(key) : r.param.label;
  press_arguments(r, key);
  return r;
}

json::Value recognition_to_value(const Recognition& r) {
  json::Value o = json::Value::object();
  o["ok"] = r.ok;
  o["param"] = param_to_value(r.param);
  o["kind"] = std::string(press_kind_text(r.kind));
  o["args"] = osc_arg_to_value(r.args);
  o["upArgs"] = osc_arg_to_value(r.upArgs);
  o["name"] = r.name;
  o["warn"] = r.warn;
  o["have"] = r.have;
  return o;
}

}  // namespace tamrix::resparam
