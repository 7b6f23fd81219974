/*
 * Sends the check's OSC messages and puts Resolume's connected clips and selection back by
 * comparing snapshots. A snapshot finds parameter ids in the composition's index, fetches the
 * current nodes through ctx.web and reads the values there. A restore takes a fresh snapshot and
 * sends only for what differs from the saved one, so the saved one has to be taken before the
 * check changes anything. Its result tells that the messages left, not that Resolume acted on
 * them.
 */
#include "rescheck/restore.hpp"

#include <algorithm>
#include <cmath>
#include <thread>

#include "osc/osc.hpp"

namespace tamrix::rescheck {

namespace {

using namespace std::chrono_literals;
using resparam::PType;

OscArg int_arg(std::int64_t v) { return OscArg{OscArgKind::int_, json::Value(v)}; }

// The composition's node index now; an empty one when it cannot be read.
SharedNodeIndex nodes_now(const CheckContext& ctx) {
  // After a failed fetch no id is found: connected_clips_snapshot then lists each layer with no
  // clip, and selection_snapshot comes back empty.
  auto fetched = fetch_composition(*ctx.web);
  if (fetched) return *fetched;
  return std::make_shared<const ParamNodeIndex>();
}

std::string clip_address(std::size_t layer, std::size_t clip, std::string_view leaf) {
  return "/composition/layers/" + std::to_string(layer) + "/clips/" + std::to_string(clip) + "/" +
         std::string(leaf);
}

}  // namespace

bool send_check_osc(osc::Output& sender, std::string_view host, std::uint16_t port, std::string_view address,
                    OscArg arg) {
  engine::OscMessage m;
  m.host = std::string(host);
  m.address = std::string(address);
  m.args.push_back(std::move(arg));
  m.port = port;
  return sender.send(m);
}

bool press_osc_int(const CheckContext& ctx, std::string_view address) {
  const bool down = send_check_osc(ctx.engine->osc, ctx.host, ctx.osc_port, address, int_arg(1));
  ctx.clock->wait_for(40ms, nullptr);
  // The release is sent even when the press did not leave, so that a button is not left held down.
  const bool up = send_check_osc(ctx.engine->osc, ctx.host, ctx.osc_port, address, int_arg(0));
  return down && up;
}

bool send_osc_float(const CheckContext& ctx, const resparam::Param& param, double value) {
  switch (param.ptype) {
    case PType::boolean:
    case PType::choice:
      // Rounds before the cast, which would otherwise cut the fraction: 1.9 goes out as 2, not 1.
      return send_check_osc(ctx.engine->osc, ctx.host, ctx.osc_port, param.address,
                            int_arg(static_cast<std::int64_t>(std::round(value))));
    case PType::range:
      return send_check_osc(ctx.engine->osc, ctx.host, ctx.osc_port, param.address,
                            OscArg{OscArgKind::float_, json::Value(value)});
    default:
      return true;
  }
}

ConnectedClips connected_clips_snapshot(const CheckContext& ctx) {
  const SharedNodeIndex nodes = nodes_now(ctx);
  const resparam::Param state = bare_param(PType::state);
  ConnectedClips out;
  for (const resolume::Layer& layer : ctx.composition->layers) {
    std::optional<std::size_t> marked;
    for (const resolume::Clip& clip : layer.clips) {
      if (clip.empty) continue;
      const auto p = ctx.composition->index.find(clip_address(layer.index, clip.index, "connected"));
      if (!p || !p->id) continue;
      const auto node = nodes->find(*p->id);
      if (!node) continue;
      const auto v = param_value(node->node, state);
      // A reading of 3 or more counts as connected. If several clips of a layer read so, the last
      // one in the list is kept.
      if (v && *v >= 3.0) marked = clip.index;
    }
    // A layer without a connected clip is still entered, with no value, so that a restore knows to
    // clear it.
    out[layer.index] = marked;
  }
  return out;
}

bool restore_connected_clips(const CheckContext& ctx, const ConnectedClips& saved,
                             std::optional<std::size_t> layer) {
  const ConnectedClips now = connected_clips_snapshot(ctx);
  bool sent = true;
  for (const auto& [index, clip] : saved) {
    if (layer && *layer != index) continue;
    const auto it = now.find(index);
    // Two empty values compare equal too, so a layer that had nothing connected and still has
    // nothing is left alone.
    if (it != now.end() && it->second == clip) continue;
    // If layer 2 had clip 3 and now has clip 5, this presses
    // /composition/layers/2/clips/3/connect; if it had none, /composition/layers/2/clear. The
    // press stands left of && so that it is made even after an earlier one failed.
    if (clip)
      sent = press_osc_int(ctx, clip_address(index, *clip, "connect")) && sent;
    else
      sent = press_osc_int(ctx, "/composition/layers/" + std::to_string(index) + "/clear") && sent;
  }
  ctx.clock->wait_for(150ms, nullptr);
  return sent;
}

std::vector<SelectionEntry> selection_snapshot(const CheckContext& ctx) {
  const SharedNodeIndex nodes = nodes_now(ctx);
  const resparam::Param flag = bare_param(PType::boolean);
  std::vector<SelectionEntry> out;
  for (const auto ref : ctx.composition->index) {
    const std::string_view address = ref.address();
    // Deck selection is left out, so restoring the selection does not send to a deck's selected
    // parameter.
    if (!address.ends_with("/selected") || address.starts_with("/composition/decks/")) continue;
    if (ref.ptype() != PType::boolean || ref.secondary()) continue;
    const resparam::Param p = ref.param();
    if (!p.id) continue;
    const auto node = nodes->find(*p.id);
    if (!node) continue;
    const auto v = param_value(node->node, flag);
    if (!v) continue;
    out.push_back(SelectionEntry{std::string(address), *v >= 0.5});
  }
  // Sorting gives restores a fixed order. False sorts before true, so if an address occurs twice,
  // the map built in restore_selection ends up with true.
  std::ranges::sort(out, [](const SelectionEntry& a, const SelectionEntry& b) {
    return a.address != b.address ? a.address < b.address : a.selected < b.selected;
  });
  return out;
}

bool restore_selection(const CheckContext& ctx) {
  // Copies the entries under the lock and releases it before the fetch, the sends and the waits,
  // which would otherwise hold up other users of the saved selection.
  std::vector<SelectionEntry> saved;
  {
    SavedSelection& s = *ctx.saved_selection;
    std::lock_guard hold(s.lock);
    saved = s.entries;
  }
  if (saved.empty()) return true;
  bool sent = true;
  std::map<std::string, bool, std::less<>> now;
  for (const SelectionEntry& e : selection_snapshot(ctx)) now[e.address] = e.selected;
  for (const SelectionEntry& e : saved) {
    const auto it = now.find(e.address);
    // An address missing from the fresh snapshot counts as changed and is sent again.
    if (it != now.end() && it->second == e.selected) continue;
    if (e.selected) {
      // Turns /composition/layers/2/selected into /composition/layers/2/select. That button is
      // pressed only where the composition has it; the selected value itself is sent in either
      // case.
      const std::string select =
          e.address.substr(0, e.address.size() - std::string_view("/selected").size()) + "/select";
      if (ctx.composition->index.contains(select)) sent = press_osc_int(ctx, select) && sent;
    }
    sent = send_check_osc(ctx.engine->osc, ctx.host, ctx.osc_port, e.address, int_arg(e.selected ? 1 : 0)) &&
           sent;
  }
  ctx.clock->wait_for(80ms, nullptr);
  return sent;
}

}  // namespace tamrix::rescheck
