/*
 * Builds a composition document as a JSON tree from a handful of counts. Small helpers each make
 * one parameter node, the effect, clip and layer builders assemble these into larger nodes, and
 * make_composition joins them from the top down. One id counter is passed by reference through the
 * builders, so ids follow the order in which the calls run and the same spec gives the same
 * document. The clip builder and the shape count share one rule for empty slots, which keeps the
 * two in step.
 */
#include "compositions/compositions.hpp"

#include <algorithm>
#include <array>

namespace tamrix::compositions {

namespace {

using nlohmann::json;

// Hands out web-API ids in document order.
struct Ids {
  // Braced lists evaluate left to right, so adding or moving a node that draws an id renumbers all
  // that follow. With the default spec the composition name gets 1000, its effect 1014 and the
  // first layer 1020.
  std::int64_t next = 1000;
  std::int64_t operator()() { return next++; }
};

json range(Ids& id, double value, double min, double max, std::string_view suffix = {}) {
  json p = {{"id", id()}, {"valuetype", "ParamRange"}, {"value", value}, {"min", min}, {"max", max}};
  if (!suffix.empty()) p["view"] = {{"suffix", suffix}, {"control_type", "slider"}};
  return p;
}

json boolean(Ids& id, bool value) { return {{"id", id()}, {"valuetype", "ParamBoolean"}, {"value", value}}; }

json event(Ids& id) { return {{"id", id()}, {"valuetype", "ParamEvent"}, {"value", false}}; }

json text(Ids& id, std::string_view value) {
  return {{"id", id()}, {"valuetype", "ParamString"}, {"value", value}};
}

// The index must be below the number of options: opts is not const, so json's operator[] would
// otherwise pad the array with nulls and give a null value. Index 2 of Normal, Toggle, Piano gives
// the value Piano.
json choice(Ids& id, std::initializer_list<std::string_view> options, std::size_t index) {
  json opts = json::array();
  for (auto o : options) opts.push_back(o);
  return {{"id", id()},
          {"valuetype", "ParamChoice"},
          {"value", opts[index]},
          {"index", index},
          {"options", opts}};
}

// Value and index are passed separately and not compared, so the caller must keep them in step
// with the options list: Empty is 0, Disconnected 1, Connected 3.
json state(Ids& id, std::string_view value, std::size_t index) {
  return {{"id", id()},
          {"valuetype", "ParamState"},
          {"value", value},
          {"index", index},
          {"options", {"Empty", "Disconnected", "Previewing", "Connected", "Connected & previewing"}}};
}

json color(Ids& id) {
  return {{"id", id()},
          {"valuetype", "ParamColor"},
          {"value", "#ffffffff"},
          {"palette", {"#ff0000ff", "#00ff00ff", "#0000ffff", "#ffffffff"}}};
}

constexpr std::array<std::string_view, 4> kEffectKinds = {"Transform", "Blur", "Strobe", "Hue Rotate"};

// The turn picks the kind by remainder, so turn 5 is Blur. The last branch takes whatever kind is
// left, so a new entry in kEffectKinds would get the Hue Rotate params unless it has a branch of
// its own. Kinds other than Transform draw the ids of their mixer before those of their params.
json effect(Ids& id, std::size_t turn) {
  const std::string_view kind = kEffectKinds[turn % kEffectKinds.size()];
  json e = {{"id", id()}, {"name", kind}, {"display_name", kind}, {"bypassed", boolean(id, false)}};
  json params = json::object();
  if (kind == "Transform") {
    params["Position X"] = range(id, 0, -16384, 16384, "px");
    params["Position Y"] = range(id, 0, -16384, 16384, "px");
    params["Scale"] = range(id, 100, 0, 1000, "%");
    params["Rotation Z"] = range(id, 0, -180, 180);
    params["Anchor X"] = range(id, 0, -8192, 8192, "px");
  } else {
    e["mixer"] = {{"Opacity", range(id, 1, 0, 1)},
                  {"Blend Mode", choice(id, {"Alpha", "Add", "Multiply", "Screen"}, 0)}};
    if (kind == "Blur") {
      params["Radius"] = range(id, 0.25, 0, 1);
    } else if (kind == "Strobe") {
      params["Speed"] = range(id, 0.5, 0, 1);
      params["Strobe Effect"] = choice(id, {"Opacity", "Color"}, 0);
      params["Flash"] = event(id);
    } else {
      params["Hue Rotate"] = range(id, 0, -180, 180);
      params["Amount"] = range(id, 1, 0, 1);
    }
  }
  e["params"] = std::move(params);
  return e;
}

json effects(Ids& id, std::size_t count, std::size_t first_turn) {
  json list = json::array();
  for (std::size_t k = 0; k < count; ++k) list.push_back(effect(id, first_turn + k));
  return list;
}

// Slots count from 1 here, so emptyEvery 5 empties j = 4, 9, 14. The zero test comes first because
// a remainder by zero is undefined.
bool slot_empty(const Spec& spec, std::size_t j) {
  return spec.emptyEvery > 0 && (j + 1) % spec.emptyEvery == 0;
}

json clip(Ids& id, const Spec& spec, std::size_t layer, std::size_t j, bool connected) {
  json c = {{"id", id()}};
  // An empty slot keeps its place in the clips array and draws four ids, its own and three for its
  // members. Leaving it out would shift the later slots against the columns.
  if (slot_empty(spec, j)) {
    c["name"] = text(id, "");
    c["connected"] = state(id, "Empty", 0);
    c["selected"] = boolean(id, false);
    return c;
  }
  c["name"] = text(id, "Clip " + std::to_string(layer + 1) + "." + std::to_string(j + 1));
  c["connected"] = connected ? state(id, "Connected", 3) : state(id, "Disconnected", 1);
  c["selected"] = boolean(id, false);
  c["triggerstyle"] = choice(id, {"Normal", "Toggle", "Piano"}, j % 3);
  c["target"] = choice(id, {"Own Layer", "Selected Layer"}, 0);
  c["beatsnap"] = choice(id, {"None", "1/4", "1", "4"}, 0);
  c["transport"] = {{"position", range(id, 0, 0, 10000, "ms")},
                    {"controls",
                     {{"playdirection", choice(id, {"<", "||", ">"}, 2)},
                      {"playmode", choice(id, {"Loop", "Bounce", "Random", "Play Once"}, 0)},
                      {"speed", {{"id", id()}, {"valuetype", "ParamRange"}, {"value", 1.0}}}}}};
  // Effects start at the slot's own turn, so with one effect per clip slot 0 has Transform, slot 1
  // Blur and slot 2 Strobe.
  c["video"] = {{"opacity", range(id, 1, 0, 1)},
                {"width", {{"id", id()}, {"valuetype", "ParamRange"}, {"value", 1920}}},
                {"height", {{"id", id()}, {"valuetype", "ParamRange"}, {"value", 1080}}},
                {"effects", effects(id, spec.clipEffects, j)}};
  c["audio"] = {{"volume", range(id, 0, -192, 0, "dB")}, {"pan", range(id, 0, -1, 1)}};
  c["thumbnail"] = {{"id", id()}, {"size", 4096}, {"last_update", "0"}};
  return c;
}

json layer(Ids& id, const Spec& spec, std::size_t i) {
  json l = {{"id", id()}};
  l["name"] = text(id, i % 2 == 0 ? "Layer #" : "Visuals " + std::to_string(i + 1));
  l["bypassed"] = boolean(id, false);
  l["solo"] = boolean(id, false);
  l["selected"] = boolean(id, i == 0);
  l["master"] = range(id, 1, 0, 1);
  l["crossfadergroup"] = choice(id, {"None", "A", "B"}, 0);
  l["maskmode"] = choice(id, {"No Mask", "Mask"}, 0);
  l["transition"] = {{"duration", range(id, 0, 0, 10, "s")},
                     {"blend_mode", choice(id, {"Alpha", "Add", "Wipe"}, 0)}};
  l["video"] = {{"opacity", range(id, 1, 0, 1)},
                {"color", color(id)},
                {"mixer", {{"Blend Mode", choice(id, {"Alpha", "Add", "Multiply"}, 0)}}},
                {"effects", effects(id, spec.layerEffects, 0)}};
  l["audio"] = {{"volume", {{"id", id()}, {"valuetype", "ParamRange"}, {"value", 0}}},
                {"pan", range(id, 0, -1, 1)}};
  l["dashboard"] = {{"link1", range(id, 0, 0, 1)}, {"link2", range(id, 0, 0, 1)}};
  json clips = json::array();
  bool connected = false;
  for (std::size_t j = 0; j < spec.clips; ++j) {
    // Only the first occupied slot is connected. Slot 0 can be empty only when emptyEvery is 1,
    // and then every slot is, so the layer has no connected clip.
    const bool first_occupied = !connected && !slot_empty(spec, j);
    clips.push_back(clip(id, spec, i, j, first_occupied));
    connected = connected || first_occupied;
  }
  l["clips"] = std::move(clips);
  return l;
}

}  // namespace

// Counts one layer's slots and multiplies, as all layers share the same pattern. With 3 layers, 10
// clips and emptyEvery 5, one layer has 8 occupied and 2 empty slots, which gives 24 occupied, 6
// empty and 3 connected.
Shape shape_of(const Spec& spec) {
  Shape s;
  for (std::size_t j = 0; j < spec.clips; ++j) {
    if (slot_empty(spec, j))
      ++s.emptyClips;
    else
      ++s.occupiedClips;
  }
  const bool any = s.occupiedClips > 0;
  s.occupiedClips *= spec.layers;
  s.emptyClips *= spec.layers;
  s.connectedClips = any ? spec.layers : 0;
  return s;
}

json make_composition(const Spec& spec) {
  Ids id;
  json c = json::object();
  c["name"] = text(id, spec.name);
  c["master"] = range(id, 1, 0, 1);
  c["speed"] = range(id, 1, 0, 10);
  c["bypassed"] = boolean(id, false);
  c["clipbeatsnap"] = choice(id, {"None", "1/4", "1"}, 0);
  c["crossfader"] = {{"id", id()},
                     {"phase", range(id, 0, -1, 1)},
                     {"behaviour", choice(id, {"Linear", "Cut"}, 0)},
                     {"curve", choice(id, {"Linear", "Smooth"}, 0)}};
  c["tempocontroller"] = {{"tempo", range(id, spec.tempo, 20, 500, "BPM")},
                          {"tempo_tap", event(id)},
                          {"resync", event(id)},
                          {"metronome", boolean(id, false)}};
  c["video"] = {{"background", color(id)}, {"effects", effects(id, spec.compositionEffects, 1)}};
  c["audio"] = {{"volume", range(id, 0, -192, 0, "dB")}};

  json layers = json::array();
  std::vector<std::int64_t> layer_ids;
  for (std::size_t i = 0; i < spec.layers; ++i) {
    layers.push_back(layer(id, spec, i));
    // The groups below refer to layers by these ids. They are read here because the array is moved
    // into c after the loop.
    layer_ids.push_back(layers.back()["id"].get<std::int64_t>());
  }
  c["layers"] = std::move(layers);

  const std::size_t ncolumns = spec.columns == 0 ? spec.clips : spec.columns;
  json columns = json::array();
  for (std::size_t k = 0; k < ncolumns; ++k)
    columns.push_back({{"id", id()},
                       {"name", text(id, "Column #")},
                       {"connected", state(id, k == 0 ? "Connected" : "Disconnected", k == 0 ? 3 : 1)},
                       {"selected", boolean(id, false)}});
  c["columns"] = std::move(columns);

  json decks = json::array();
  for (std::size_t m = 0; m < spec.decks; ++m)
    decks.push_back({{"id", id()},
                     {"name", text(id, "Deck " + std::to_string(m + 1))},
                     {"selected", boolean(id, m == 0)}});
  c["decks"] = std::move(decks);

  json groups = json::array();
  // Integer division: 5 layers in 2 groups gives 2 each, and the fifth layer joins no group. The
  // minimum of 1 covers more groups than layers: with 2 layers and 3 groups, the third group gets
  // an empty layers list. Zero groups must not reach the division.
  const std::size_t per_group = spec.groups == 0 ? 0 : std::max<std::size_t>(1, spec.layers / spec.groups);
  for (std::size_t g = 0; g < spec.groups; ++g) {
    json members = json::array();
    for (std::size_t i = g * per_group; i < std::min(spec.layers, (g + 1) * per_group); ++i)
      members.push_back({{"id", layer_ids[i]}});
    json group_columns = json::array();
    for (std::size_t k = 0; k < ncolumns; ++k)
      group_columns.push_back(
          {{"id", id()}, {"name", text(id, "Column #")}, {"connected", state(id, "Disconnected", 1)}});
    groups.push_back({{"id", id()},
                      {"name", text(id, "Group #")},
                      {"bypassed", boolean(id, false)},
                      {"master", range(id, 1, 0, 1)},
                      {"video", {{"opacity", range(id, 1, 0, 1)}, {"effects", effects(id, 1, 1)}}},
                      {"layers", std::move(members)},
                      {"columns", std::move(group_columns)}});
  }
  c["layergroups"] = std::move(groups);
  return c;
}

// Without an indent dump writes everything on one line, and it throws if spec.name is not valid
// UTF-8.
std::string make_composition_text(const Spec& spec) { return make_composition(spec).dump(); }

}  // namespace tamrix::compositions
