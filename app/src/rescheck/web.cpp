/*
 * Fetches JSON from Resolume's web API, finds parameter nodes in it by id and turns a node into a
 * number that can be compared. A read asks the by-id route first; once that gives nothing usable,
 * a flag in the shared client is cleared and reads load the whole composition, index its nodes and
 * look the id up there. A found node travels with the document it lies in, so a reader can keep it
 * after the index is replaced. The conversion follows the Param's type: on or off, position within
 * a range, or an option or state number.
 */
#include "rescheck/web.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "resnet/web_client.hpp"
#include "resparam/rulebook.hpp"
#include "text/text.hpp"

namespace tamrix::rescheck {

namespace {

using json::Node;
using json::NodeKind;
using resparam::Param;
using resparam::PType;

constexpr std::size_t max_walk_depth = 40;

// Takes only integers that fit a signed 64-bit id; a larger unsigned number gives none instead of
// wrapping to a negative id.
std::optional<std::int64_t> node_id(Node id) {
  if (id.kind() == NodeKind::signed_int) return id.as_i64();
  if (id.kind() == NodeKind::unsigned_int &&
      id.as_u64() <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
    return static_cast<std::int64_t>(id.as_u64());
  return std::nullopt;
}

// Resolume's clip states, read from the start of the lower-cased text.
std::optional<double> clip_state(std::string_view value) {
  const std::string t = text::lower_ascii(value);
  if (t == "empty") return 0.0;
  if (t.starts_with("disconnected")) return 1.0;
  if (t.starts_with("previewing")) return 2.0;
  // Tested before the plain "connected" below, whose prefix it shares; in the other order a
  // connected and previewing clip would read 3 instead of 4.
  if (t.starts_with("connected & previewing") || t.starts_with("connected and previewing")) return 4.0;
  if (t.starts_with("connected")) return 3.0;
  return std::nullopt;
}

// Numbers split at 0.5, so 0.5 reads as on and 0.49 as off. Text other than "1" or "true" counts
// as off, not as unreadable.
std::optional<double> bool_value(Node v) {
  switch (v.kind()) {
    case NodeKind::boolean:
      return v.as_bool() ? 1.0 : 0.0;
    case NodeKind::unsigned_int:
    case NodeKind::signed_int:
    case NodeKind::floating:
      return v.as_double() < 0.5 ? 0.0 : 1.0;
    case NodeKind::string: {
      const std::string_view s = v.as_string();
      return s == "1" || (s.size() == 4 && text::iequals_ascii(s, "true")) ? 1.0 : 0.0;
    }
    default:
      return std::nullopt;
  }
}

// Maps the value to its position between the bounds, so 5 in a range from 0 to 20 gives 0.25. The
// node's own min and max win over the Param's, and 0 and 1 stand in when neither has them.
std::optional<double> range_value(Node node, Node v, const Param& param) {
  if (!v.is_number()) return std::nullopt;
  const double value = v.as_double();
  const Node nmin = node.find("min");
  const Node nmax = node.find("max");
  const double lo = nmin.is_number() ? nmin.as_double() : param.min.value_or(0.0);
  const double hi = nmax.is_number() ? nmax.as_double() : param.max.value_or(1.0);
  // Equal, reversed or NaN bounds give no usable span, so the raw value is returned unclamped.
  if (!(hi > lo)) return value;
  Param span = param;
  span.min = lo;
  span.max = hi;
  double out;
  // The curve does not use the bounds: 1 gives 0.25 and 10 gives about 1.0, where the clamp holds
  // larger values. Zero and below are answered before pow, which yields NaN for a negative base
  // with this exponent.
  if (resparam::speed_curve(span))
    out = value <= 0.0 ? 0.0 : std::pow(value, 0.6020599913279624) * 0.25;
  else
    out = (value - lo) / (hi - lo);
  return std::clamp(out, 0.0, 1.0);
}

std::optional<double> other_value(Node node, Node v, std::string_view vt) {
  if (vt == "ParamColor") {
    const std::vector<std::string> palette = lowercase_options(node.find("palette"));
    const std::string want = text::lower_ascii(v.as_string());
    const auto it = std::find(palette.begin(), palette.end(), want);
    if (it == palette.end()) return std::nullopt;
    return static_cast<double>(it - palette.begin());
  }
  // A numeric index wins over the text. Without one, text is matched exactly, case included,
  // against the options, and only a state then falls back to clip_state.
  if (const Node index = node.find("index"); index.is_number()) return index.as_double();
  if (!v.exists()) return std::nullopt;
  switch (v.kind()) {
    case NodeKind::string: {
      const Node options = node.find("options");
      if (options.is_array())
        for (std::size_t i = 0; i < options.size(); ++i)
          if (options.at(i).as_string() == v.as_string()) return static_cast<double>(i);
      if (vt == "ParamState") return clip_state(v.as_string());
      return std::nullopt;
    }
    case NodeKind::unsigned_int:
    case NodeKind::signed_int:
    case NodeKind::floating:
      return v.as_double();
    case NodeKind::boolean:
      return v.as_bool() ? 1.0 : 0.0;
    default:
      return std::nullopt;
  }
}

}  // namespace

std::optional<NodeRef> ParamNodeIndex::find(std::int64_t id) const {
  const auto it = nodes.find(id);
  if (it == nodes.end()) return std::nullopt;
  return NodeRef{doc, it->second};
}

CheckWebClient::CheckWebClient(std::string_view host, std::uint16_t port, platform::Clock& clock)
    : host_(text::trim(host)), port_(port), clock_(clock) {}

std::expected<Doc, std::string> CheckWebClient::get(std::string_view path) const {
  auto host = resnet::web_host(host_);
  if (!host) return std::unexpected(std::move(host).error());
  const resnet::FetchLimits limits{check_connect_timeout, check_read_timeout, check_max_body};
  auto tree = resnet::fetch_json(*host, port_, path, limits);
  if (!tree) return std::unexpected(std::move(tree).error());
  return std::make_shared<const json::Tree>(std::move(*tree));
}

void CheckWebClient::keep_index(SharedNodeIndex index) const {
  std::lock_guard hold(lock_);
  last_ = std::move(index);
  last_at_ = clock_.now();
}

SharedNodeIndex CheckWebClient::last_index() const {
  std::lock_guard hold(lock_);
  return last_;
}

std::expected<Doc, std::string> http_get_text(const CheckWebClient& client, std::string_view path) {
  return client.get(path);
}

std::expected<SharedNodeIndex, std::string> fetch_composition(const CheckWebClient& client) {
  auto doc = http_get_text(client, "/api/v1/composition");
  if (!doc) return std::unexpected(std::move(doc).error());
  // Filled while still private to this call and then shared as const, so other threads only see a
  // finished index.
  auto index = std::make_shared<ParamNodeIndex>();
  index->doc = *doc;
  find_param_node(index->doc->root(), index->nodes, 0);
  SharedNodeIndex shared = std::move(index);
  client.keep_index(shared);
  return shared;
}

std::optional<NodeRef> read_param_by_id(const CheckWebClient& client, std::int64_t id) {
  if (client.by_id()) {
    auto doc = http_get_text(client, "/api/v1/parameter/by-id/" + std::to_string(id));
    if (doc) {
      const Node root = (*doc)->root();
      if (root.is_object() && !root.empty() && (root.contains("value") || root.contains("index")))
        return NodeRef{*doc, root};
    }
    // One failed or unusable by-id answer turns the route off for the client's lifetime; later
    // reads go straight to the composition.
    client.drop_by_id();
  }
  auto index = fetch_composition(client);
  if (!index) return std::nullopt;
  return (*index)->find(id);
}

void find_param_node(Node v, std::map<std::int64_t, Node>& index, std::size_t depth) {
  if (depth > max_walk_depth) return;
  if (v.is_array()) {
    for (Node element : v.elements()) find_param_node(element, index, depth + 1);
  } else if (v.is_object() && !v.empty()) {
    // With a duplicate id the node visited last stays, so a nested node replaces its enclosing
    // one. The walk continues below a parameter node, since it can hold others.
    if (const auto id = node_id(v.find("id")); id && v.contains("valuetype")) index[*id] = v;
    for (const auto& member : v.members()) find_param_node(member.value, index, depth + 1);
  }
}

std::optional<double> param_value(Node node, const Param& param) {
  Node v;
  std::string_view vt;
  if (node.is_object() && !node.empty()) {
    vt = node.find("valuetype").as_string();
    v = node.find("value");
  }
  switch (param.ptype) {
    case PType::boolean:
      return bool_value(v);
    case PType::range:
      return range_value(node, v, param);
    default:
      return other_value(node, v, vt);
  }
}

std::vector<std::string> lowercase_options(Node array) {
  std::vector<std::string> out;
  if (!array.is_array()) return out;
  out.reserve(array.size());
  for (Node element : array.elements()) out.push_back(text::lower_ascii(element.as_string()));
  return out;
}

std::optional<double> read_current_value(const CheckContext& ctx, std::int64_t id) {
  const auto node = read_param_by_id(*ctx.web, id);
  if (!node) return std::nullopt;
  if (node->node.find("valuetype").as_string() == "ParamBoolean")
    return param_value(node->node, bare_param(PType::boolean));
  const auto state = param_value(node->node, bare_param(PType::state));
  if (!state) return std::nullopt;
  // Clip states 3 (connected) and 4 (connected and previewing) count as on; 2, previewing alone,
  // counts as off.
  return *state >= 3.0 ? 1.0 : 0.0;
}

Param bare_param(PType ptype) {
  Param p;
  p.ptype = ptype;
  return p;
}

}  // namespace tamrix::rescheck
