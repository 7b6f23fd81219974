/*
 * Turns the command line into options, and the composition's parameter index into the ordered list
 * of items to check. select_items filters the sorted addresses, keeps one parameter of each
 * kind_key unless all are asked for, and places each event by event_group. An item carries the id
 * its effect is read back from; buttons without one go to send_only instead. The closing sort puts
 * plain values first and deck changes and other wide actions last, and order numbers are given
 * only after it.
 */
#include "rescheck/select.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <limits>
#include <set>

#include "resparam/param.hpp"
#include "text/text.hpp"

namespace tamrix::rescheck {

namespace {

using resparam::PType;

bool all_digits(std::string_view s) {
  // True for an empty string as well, so a caller that needs a digit has to test for emptiness
  // itself.
  return std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Digits with one optional leading "+", within the type's range.
template <class T>
std::optional<T> plain_number(std::string_view s) {
  // from_chars takes no leading "+", so one is removed here. A second sign then fails the digit
  // test: "+7010" gives 7010, while "++5" and "-1" give none.
  if (s.starts_with('+')) s.remove_prefix(1);
  if (s.empty() || !all_digits(s)) return std::nullopt;
  T value{};
  const auto [ptr, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
  // A number too large for the type gives none rather than a wrapped value: 70000 is refused for a
  // 16-bit port.
  if (ec != std::errc() || ptr != s.data() + s.size()) return std::nullopt;
  return value;
}

std::uint64_t decimal_or_zero(std::string_view s) { return plain_number<std::uint64_t>(s).value_or(0); }

// The value after the first occurrence of the option, or none.
std::optional<std::string> option_value(const std::vector<std::string>& args, std::string_view name,
                                        bool& present) {
  const auto it = std::ranges::find(args, name);
  // Set even when the option is the last argument and has no value, which is what lets flags such
  // as --all use this function.
  present = it != args.end();
  if (!present || it + 1 == args.end()) return std::nullopt;
  return *(it + 1);
}

// Keeps empty pieces, so "/composition/layers/2" gives "", "composition", "layers" and "2".
// kind_key relies on this to get the leading slash back when it joins them.
std::vector<std::string_view> all_segments(std::string_view address) {
  std::vector<std::string_view> out;
  std::size_t start = 0;
  while (true) {
    const std::size_t slash = address.find('/', start);
    if (slash == std::string_view::npos) {
      out.push_back(address.substr(start));
      return out;
    }
    out.push_back(address.substr(start, slash - start));
    start = slash + 1;
  }
}

bool is_one_of(std::string_view s, std::initializer_list<std::string_view> words) {
  return std::ranges::find(words, s) != words.end();
}

struct ClipPlace {
  std::uint64_t layer = 0, clip = 0;
};

// Matches /composition/layers/L/clips/C/connect. It expects pieces without a leading empty one, as
// split_pieces gives them, not those of all_segments. An L or C that is not a number becomes 0.
std::optional<ClipPlace> clip_connect_place(const std::vector<std::string_view>& seg) {
  if (seg.size() == 6 && seg[0] == "composition" && seg[1] == "layers" && seg[3] == "clips" &&
      seg[5] == "connect")
    return ClipPlace{decimal_or_zero(seg[2]), decimal_or_zero(seg[4])};
  return std::nullopt;
}

struct ConnectedClip {
  std::string address;
  std::int64_t watch = 0;
};

// Finds a clip on which a layer clear can be observed: the first filled one whose connect button
// has a watch id and is neither piano nor toggle. None when the layer has no such clip.
std::optional<ConnectedClip> layer_connected_clip(std::uint64_t layer, const resolume::Layer& found,
                                                  const resparam::ParamIndex& index) {
  for (const resolume::Clip& clip : found.clips) {
    if (clip.empty) continue;
    std::string address =
        "/composition/layers/" + std::to_string(layer) + "/clips/" + std::to_string(clip.index) + "/connect";
    const auto p = index.find(address);
    if (p && !p->piano && !p->toggle && p->watch) return ConnectedClip{std::move(address), *p->watch};
  }
  return std::nullopt;
}

}  // namespace

CheckOptions parse_check_options(const std::vector<std::string>& args) {
  CheckOptions o;
  if (!args.empty() && !args.front().starts_with("--")) o.report_path = args.front();
  bool present = false;
  option_value(args, "--all", o.all);
  option_value(args, "--yes", o.yes);
  // Lowered here because select_items searches the addresses with a plain, case-sensitive find.
  if (auto v = option_value(args, "--only", present); v && !v->empty()) o.only = text::lower_ascii(*v);
  if (auto v = option_value(args, "--hold", present)) {
    // Out-of-range numbers are pulled to the nearest limit, 50 to 120 and 5000 to 3000; text that
    // is not a number leaves the default in place.
    if (auto n = plain_number<std::uint32_t>(*v)) o.hold_ms = std::clamp<std::uint32_t>(*n, 120, 3000);
  }
  if (auto v = option_value(args, "--workers", present)) {
    if (auto n = plain_number<std::uint32_t>(*v)) o.workers = std::clamp<std::uint32_t>(*n, 1, 16);
  }
  if (auto v = option_value(args, "--host", present)) o.host = *v;
  if (auto v = option_value(args, "--rest", present)) o.rest = plain_number<std::uint16_t>(*v);
  if (auto v = option_value(args, "--osc", present)) o.osc = plain_number<std::uint16_t>(*v);
  return o;
}

// Gives parameters that differ only by position the same key, so that one of them can stand for
// the rest. /composition/layers/2/video/effects/blur3/opacity becomes
// /composition/layers/#/video/effects/blur/opacity.
std::string kind_key(std::string_view address, const resparam::Param& param) {
  const std::vector<std::string_view> seg = all_segments(address);
  std::vector<std::string> out;
  for (std::size_t i = 0; i < seg.size(); ++i) {
    out.emplace_back(seg[i]);
    if (i + 1 >= seg.size()) continue;
    if (is_one_of(seg[i], {"clips", "decks", "layers", "groups", "columns"}) && all_digits(seg[i + 1])) {
      out.emplace_back("#");
      // Skips the number just replaced; without this the next pass would add it to the key after
      // all.
      ++i;
    } else if (seg[i] == "effects") {
      std::string_view next = seg[i + 1];
      while (!next.empty() && next.back() >= '0' && next.back() <= '9') next.remove_suffix(1);
      out.emplace_back(next);
      ++i;
    }
  }
  std::string key;
  for (std::size_t i = 0; i < out.size(); ++i) {
    if (i > 0) key += '/';
    key += out[i];
  }
  // Covers a single digit after "link": link3 becomes link#, while link12 stays as it is because
  // the four characters before its last digit are "ink1".
  if (key.size() >= 5 && key.back() >= '0' && key.back() <= '9' &&
      std::string_view(key).substr(key.size() - 5, 4) == "link")
    key.back() = '#';
  // The three clip trigger styles count as separate kinds, so each gets its own check.
  if (address.ends_with("/connect") && address.find("/clips/") != std::string_view::npos)
    key += param.piano ? " [Piano]" : param.toggle ? " [Toggle]" : " [Normal]";
  return key;
}

// Gives the stage at which an event is checked: 1 for clip connects, 3 for column connects, 4 for
// deck selection and composition or group actions, 2 for the rest. None marks a layer clear, which
// select_items has to read back through a clip.
std::optional<std::uint8_t> event_group(std::string_view address) {
  const std::vector<std::string_view> seg = resparam::split_pieces(address);
  if (seg.empty() || seg[0] != "composition") return 2;
  if (clip_connect_place(seg)) return 1;
  if (seg.size() == 2 && is_one_of(seg[1], {"connectnextcolumn", "connectprevcolumn", "selectnextdeck",
                                            "selectprevdeck", "disconnectall"}))
    return 4;
  if (seg.size() == 4 && seg[1] == "decks" && seg[3] == "select") return 4;
  if (seg.size() == 4 && seg[1] == "columns" && seg[3].size() == 7) return seg[3] == "connect" ? 3 : 2;
  if (seg.size() == 4 && seg[1] == "layers" && seg[3] == "clear") return std::nullopt;
  if (seg.size() == 4 && seg[1] == "groups" &&
      is_one_of(seg[3], {"clear", "forwards", "backwards", "disconnectlayers", "connectnextcolumn",
                         "connectprevcolumn"}))
    return 4;
  if (seg.size() == 6 && seg[1] == "groups" && seg[3] == "columns" && seg[5].size() == 7)
    return seg[5] == "connect" ? 3 : 2;
  return 2;
}

Selection select_items(const resolume::Composition& composition, const CheckOptions& options) {
  const resparam::ParamIndex& index = composition.index;
  std::vector<std::string_view> candidates;
  for (const auto ref : index) {
    const std::string_view address = ref.address();
    if (ref.secondary() || address.size() < 12 || !address.starts_with("/composition")) continue;
    candidates.push_back(address);
  }
  // The first address of a kind in this order represents it, so sorting makes the choice
  // repeatable. The comparison is by characters: layers/10/ comes before layers/2/.
  std::ranges::sort(candidates);

  Selection sel;
  std::set<std::string, std::less<>> taken_kinds;
  for (const std::string_view address : candidates) {
    const std::optional<resparam::Param> found = index.find(address);
    if (!found || !found->exact) continue;
    const resparam::Param& p = *found;
    if (options.only && address.find(*options.only) == std::string_view::npos) continue;
    if (p.ptype == PType::color || p.ptype == PType::text || p.ptype == PType::state ||
        p.ptype == PType::unknown)
      continue;
    if (address.find("/cuepoints/setparams/") != std::string_view::npos) continue;
    if (address.starts_with("/composition/recorder")) continue;
    if (address.starts_with("/composition/decks/") && address.ends_with("/selected")) continue;
    if (p.empty) continue;
    // Stands after the filters above so that an empty or excluded parameter does not use up its
    // kind. With --all the test stops early and no kind is recorded.
    if (!options.all && !taken_kinds.insert(kind_key(address, p)).second) continue;

    const std::vector<std::string_view> seg = resparam::split_pieces(address);
    CheckItem item;
    item.param = p;
    item.address = std::string(address);
    if (const auto place = clip_connect_place(seg)) {
      item.clip_connect = true;
      item.layer = place->layer;
      item.clip = place->clip;
    }
    // Anything but an event is a value that can be read back through its own id, so it goes in
    // group 0, ahead of all buttons.
    if (p.ptype != PType::event) {
      if (!p.id) continue;
      item.id = *p.id;
      item.group = 0;
      sel.items.push_back(std::move(item));
      continue;
    }
    const std::optional<std::uint8_t> group = event_group(address);
    if (!group) {
      // A layer clear is read back on the clip it must disconnect.
      const std::uint64_t layer = decimal_or_zero(seg[2]);
      const auto layer_it = std::ranges::find(composition.layers, layer, &resolume::Layer::index);
      std::optional<ConnectedClip> clip;
      if (layer_it != composition.layers.end()) clip = layer_connected_clip(layer, *layer_it, index);
      if (!clip) {
        sel.send_only.push_back(SendOnlyItem{item.address, p});
        continue;
      }
      item.layer = layer;
      // The clear shows only on a clip that was connected before, so the item names the connect
      // button to use first and watches that clip's id. Both expected readings are 0 because the
      // clip should be off while the button is held and after its release.
      item.prepare_address = clip->address;
      item.id = clip->watch;
      item.expected_held = 0.0;
      item.expected_released = 0.0;
      item.group = 2;
      sel.items.push_back(std::move(item));
      continue;
    }
    // Without a watch id there is nothing to read the press back from.
    if (!p.watch) {
      sel.send_only.push_back(SendOnlyItem{item.address, p});
      continue;
    }
    item.id = *p.watch;
    item.group = item.clip_connect ? 1 : *group;
    sel.items.push_back(std::move(item));
  }
  // Stable, so items within a group stay in address order. The numbers must follow the sort
  // because they record the final positions.
  std::ranges::stable_sort(sel.items, {}, &CheckItem::group);
  for (std::size_t i = 0; i < sel.items.size(); ++i) sel.items[i].order = i;
  return sel;
}

}  // namespace tamrix::rescheck
