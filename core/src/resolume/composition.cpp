/*
 * Reads a composition document into a `Composition` and writes that record as a smaller JSON
 * value. A text is checked for size and parsed to a tree, a JSON value is converted to one, and
 * both then go through the `Node` overload. Layers are read before groups, because a group lists
 * layers by id and these are resolved to indices through a lookup built from the finished layers.
 * Absent or mistyped members fall back to defaults, so past the parsing step nothing fails. The
 * parameter index is built last from the whole document and leaves only its count in the JSON.
 */
#include "resolume/composition.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <unordered_map>
#include <unordered_set>

#include "resparam/param.hpp"
#include "text/text.hpp"

namespace tamrix::resolume {

namespace {

using json::Node;
using json::Value;

// A number held as text is not converted; it counts as absent.
std::optional<double> as_number(Node v) {
  if (!v.is_number()) return std::nullopt;
  return v.as_double();
}

// "#" replaced by the index; an empty name becomes "{word} {index}".
std::string numbered_name(std::string name, std::string_view word, std::size_t index) {
  const std::string num = std::to_string(index);
  if (name.empty()) return std::string(word) + " " + num;
  std::string out;
  out.reserve(name.size());
  for (char c : name) {
    if (c == '#')
      out += num;
    else
      out += c;
  }
  return out;
}

// Anything but an array comes back as an absent node, so callers need only test `exists()`.
Node video_effects(Node node) {
  const Node list = node.find("video").find("effects");
  return list.is_array() ? list : Node();
}

// A missing id is written as null, so the key is present either way.
Value optional_id(const std::optional<std::int64_t>& id) { return id ? Value(*id) : Value(nullptr); }

Value effects_value(const std::vector<Effect>& effects) {
  Value list = Value::array();
  for (const auto& e : effects) {
    Value o = Value::object();
    o["name"] = e.name;
    o["osc"] = e.osc;
    o["id"] = optional_id(e.id);
    o["bypassId"] = optional_id(e.bypassId);
    o["bypassed"] = e.bypassed;
    list.push_back(std::move(o));
  }
  return list;
}

// The indices of the layers that carry each id, found once for all groups.
class LayersById {
 public:
  // An id maps to a list because several layers may share it. Layers without an id are left out
  // and so can never be matched by a group.
  explicit LayersById(const std::vector<Layer>& layers) {
    indices_.reserve(layers.size());
    for (const Layer& layer : layers)
      if (layer.id) indices_[*layer.id].push_back(layer.index);
  }

  // The indices, in layer order, of the layers whose id a group lists (each layer once,
  // however often its id is listed), at most `room` of them.
  std::vector<std::size_t> members(Node listed, std::size_t room) const {
    std::vector<std::size_t> out;
    if (!listed.is_array() || room == 0) return out;
    std::unordered_set<std::int64_t> seen;
    for (const Node l : listed.elements()) {
      if (!l.is_object()) continue;
      // An id is marked as seen even if no layer carries it; entries without a readable id are
      // skipped.
      const std::optional<std::int64_t> id = resparam::json_i64(l.find("id"));
      if (!id || !seen.insert(*id).second) continue;
      const auto it = indices_.find(*id);
      if (it == indices_.end()) continue;
      // All layers of one id are added before the limit is tested, so `out` can briefly exceed
      // `room`. With room 3 and ids that give {5, 6} and then {1, 2}, it holds four indices, and
      // sorting and trimming leave 1, 2, 5.
      out.insert(out.end(), it->second.begin(), it->second.end());
      if (out.size() >= room) break;
    }
    // Each id is taken once and every layer has one id, so no layer comes twice; the group's
    // own order does not matter, the layers' does.
    std::sort(out.begin(), out.end());
    if (out.size() > room) out.resize(room);
    return out;
  }

 private:
  std::unordered_map<std::int64_t, std::vector<std::size_t>> indices_;
};

}  // namespace

std::string value_text(Node v) { return resparam::json_value_text(v); }

// Looks one level into an object for "value", then accepts true, any nonzero number, or the text
// "1" or "true" in any letter case. Everything else is false, a missing node and the text "2"
// included.
bool value_flag(Node v) {
  if (v.is_object()) v = v.find("value");
  if (v.is_boolean()) return v.as_bool();
  if (v.is_number()) return v.as_double() != 0.0;
  if (v.is_string()) {
    const std::string_view s = v.as_string();
    return s == "1" || text::iequals_ascii(s, "true");
  }
  return false;
}

// The text form is tried first, then the number. A missing or unreadable state comes out as
// neither empty nor connected.
ConnectState clip_connect_state(Node v) {
  const std::string t = text::lower_ascii(value_text(v));
  if (t == "empty") return {true, false};
  // A prefix test: longer texts that begin with "connected" count too, while "disconnected" does
  // not.
  if (t.size() >= 9 && t.starts_with("connected")) return {false, true};
  const Node inner = v.is_object() ? v.find("value") : v;
  const auto n = resparam::json_i64(inner);
  // By number, 3 is connected and 2 is not; this path never reports an empty slot.
  return {false, n && *n > 2};
}

// Keeps the order of the list, which the numbering of repeated OSC nodes depends on.
std::vector<Effect> read_effects(Node list) {
  std::vector<Effect> out;
  if (!list.is_array()) return out;
  out.reserve(list.size());
  std::unordered_map<std::string, std::size_t> counts;
  for (const Node e : list.elements()) {
    Effect fx;
    fx.name = value_text(e.find("display_name"));
    if (fx.name.empty()) fx.name = value_text(e.find("name"));
    // The node comes from "name" before the shown name, so a differing "display_name" does not
    // change the OSC address.
    std::string node = resparam::osc_node(value_text(e.find("name")));
    if (node.empty()) node = resparam::osc_node(fx.name);
    // Counts by node text within this one list: three entries with the node `blur` become `blur`,
    // `blur2` and `blur3`.
    const std::size_t count = ++counts[node];
    fx.osc = count == 1 ? node : node + std::to_string(count);
    fx.id = resparam::json_i64(e.find("id"));
    // The bypass parameter is used twice, for its own id and for its current state.
    fx.bypassId = resparam::json_i64(e.find("bypassed").find("id"));
    fx.bypassed = value_flag(e.find("bypassed"));
    out.push_back(std::move(fx));
  }
  return out;
}

Composition parse_composition(Node doc) {
  Composition c;
  if (!doc.is_object()) return c;
  c.name = value_text(doc.find("name"));

  if (const Node layers = doc.find("layers"); layers.is_array()) {
    c.layers.reserve(layers.size());
    for (std::size_t i = 0; i < layers.size(); ++i) {
      const Node L = layers.at(i);
      Layer layer;
      // The index is the position in the array plus one. An entry that is not an object still
      // becomes a layer with defaults, so the ones behind it keep their numbers.
      layer.index = i + 1;
      layer.id = resparam::json_i64(L.find("id"));
      layer.bypassed = value_flag(L.find("bypassed"));
      layer.name = numbered_name(value_text(L.find("name")), "Layer", layer.index);
      if (const Node clips = L.find("clips"); clips.is_array()) {
        layer.clips.reserve(clips.size());
        for (std::size_t j = 0; j < clips.size(); ++j) {
          const Node C = clips.at(j);
          Clip clip;
          clip.index = j + 1;
          // Needed before the name: an unnamed clip gets "Clip N" only if its slot is not empty.
          const ConnectState state = clip_connect_state(C.find("connected"));
          clip.empty = state.empty;
          clip.connected = state.connected;
          clip.name = value_text(C.find("name"));
          if (clip.name.empty() && !clip.empty) clip.name = "Clip " + std::to_string(clip.index);
          const resparam::TriggerStyle style = resparam::trigger_style(C);
          clip.piano = style.piano;
          clip.toggle = style.toggle;
          clip.id = resparam::json_i64(C.find("id"));
          layer.clips.push_back(std::move(clip));
        }
      }
      if (const Node fx = video_effects(L); fx.exists()) layer.effects = read_effects(fx);
      c.layers.push_back(std::move(layer));
    }
  }

  if (const Node columns = doc.find("columns"); columns.is_array()) {
    c.columns.reserve(columns.size());
    for (std::size_t i = 0; i < columns.size(); ++i) {
      const Node K = columns.at(i);
      Column column;
      column.index = i + 1;
      column.name = numbered_name(value_text(K.find("name")), "Column", column.index);
      // Columns share the clip's state reader, but only the connected half is kept.
      column.connected = clip_connect_state(K.find("connected")).connected;
      column.id = resparam::json_i64(K.find("id"));
      c.columns.push_back(std::move(column));
    }
  }

  if (const Node groups = doc.find("layergroups"); groups.is_array()) {
    // Requires `c.layers` to be complete, since layers added later would be unknown to it.
    const LayersById by_id(c.layers);
    std::size_t members = 0;
    c.groups.reserve(groups.size());
    for (std::size_t i = 0; i < groups.size(); ++i) {
      const Node G = groups.at(i);
      Group group;
      // The limit is shared by all groups. `members` returns no more than the room it is given, so
      // the subtraction cannot wrap below zero; once the room is used up, later groups are still
      // added but list no layers.
      group.layers = by_id.members(G.find("layers"), kMaxGroupMembers - members);
      members += group.layers.size();
      group.index = i + 1;
      group.name = numbered_name(value_text(G.find("name")), "Group", group.index);
      if (const Node fx = video_effects(G); fx.exists()) group.effects = read_effects(fx);
      // Only the number of columns is kept, not their contents.
      if (const Node cols = G.find("columns"); cols.is_array()) group.columns = cols.size();
      c.groups.push_back(std::move(group));
    }
  }

  if (const Node fx = video_effects(doc); fx.exists()) c.effects = read_effects(fx);

  const Node p = doc.find("tempocontroller").find("tempo");
  // The tempo may be a parameter object or a bare number; only the object form can supply a range.
  if (p.exists()) {
    const Node t = p.is_object() ? p.find("value") : p;
    c.tempo = as_number(t);
    if (p.is_object()) {
      const auto lo = as_number(p.find("min"));
      const auto hi = as_number(p.find("max"));
      // Both bounds must be finite and in rising order: 20 and 500 are kept, while 500 and 20 or
      // two equal bounds leave the range absent without affecting the tempo.
      if (lo && hi && std::isfinite(*lo) && std::isfinite(*hi) && *hi > *lo)
        c.tempoRange = std::pair{*lo, *hi};
    }
  }

  c.index = resparam::index_composition(doc);
  // Secondary entries stay in the index and are only left out of the count.
  for (const resparam::ParamIndex::Ref param : c.index)
    if (!param.secondary()) ++c.nParams;
  return c;
}

Composition parse_composition(const Value& doc) {
  // Held in a local so that the tree outlives the nodes the reader walks.
  const json::Tree tree = json::Tree::of(doc);
  return parse_composition(tree.root());
}

std::expected<Composition, std::string> parse_composition_text(std::string_view text) {
  // Tested before parsing, so an oversized text costs no tree; a text of exactly the limit is
  // still read.
  if (text.size() > kMaxCompositionText) return std::unexpected(std::string("composition text too large"));
  auto doc = json::Tree::parse(text);
  if (!doc) return std::unexpected(std::move(doc.error()));
  return parse_composition(doc->root());
}

Value composition_to_value(const Composition* c) {
  if (c == nullptr) return nullptr;
  Value out = Value::object();
  out["name"] = c->name;

  Value layers = Value::array();
  for (const auto& l : c->layers) {
    Value o = Value::object();
    o["index"] = l.index;
    o["id"] = optional_id(l.id);
    o["name"] = l.name;
    Value clips = Value::array();
    for (const auto& k : l.clips) {
      Value co = Value::object();
      co["index"] = k.index;
      co["id"] = optional_id(k.id);
      co["name"] = k.name;
      co["empty"] = k.empty;
      co["connected"] = k.connected;
      co["piano"] = k.piano;
      co["toggle"] = k.toggle;
      clips.push_back(std::move(co));
    }
    o["clips"] = std::move(clips);
    o["effects"] = effects_value(l.effects);
    o["bypassed"] = l.bypassed;
    layers.push_back(std::move(o));
  }
  out["layers"] = std::move(layers);

  Value columns = Value::array();
  for (const auto& k : c->columns) {
    Value o = Value::object();
    o["index"] = k.index;
    o["id"] = optional_id(k.id);
    o["name"] = k.name;
    o["connected"] = k.connected;
    columns.push_back(std::move(o));
  }
  out["columns"] = std::move(columns);

  Value groups = Value::array();
  for (const auto& g : c->groups) {
    Value o = Value::object();
    o["index"] = g.index;
    o["name"] = g.name;
    // These are the 1-based "index" values of the layers written above, not their ids.
    o["layers"] = g.layers;
    o["columns"] = g.columns;
    o["effects"] = effects_value(g.effects);
    groups.push_back(std::move(o));
  }
  out["groups"] = std::move(groups);
  out["effects"] = effects_value(c->effects);
  out["tempo"] = json::optional_f64_value(c->tempo);
  // The key is written either way, as a [min, max] pair or as null.
  if (c->tempoRange)
    out["tempoRange"] =
        Value::array({json::f64_value(c->tempoRange->first), json::f64_value(c->tempoRange->second)});
  else
    out["tempoRange"] = nullptr;
  out["nParams"] = c->nParams;
  return out;
}

}  // namespace tamrix::resolume
