#pragma once
// Reading Resolume's parameters back over its web API during a check: the run's web client,
// the read of one parameter node by id (falling back to whole-composition reads when the by-id
// route fails), the index of a composition's parameter nodes by id, and the conversion of a
// node into one comparable number. Every thread of a run reads through one client.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "documents/settings.hpp"
#include "engine/engine.hpp"
#include "json/json_tree.hpp"
#include "platform/clock.hpp"
#include "resolume/composition.hpp"
#include "resparam/param.hpp"

namespace tamrix::rescheck {

// One parsed answer of the web API, kept alive by whoever still reads a node of it.
using Doc = std::shared_ptr<const json::Tree>;

// A node together with the document it lies in.
struct NodeRef {
  Doc doc;
  json::Node node;
};

// Resolume parameter id -> its node, for one composition read.
struct ParamNodeIndex {
  Doc doc;
  std::map<std::int64_t, json::Node> nodes;
  std::optional<NodeRef> find(std::int64_t id) const;
};
using SharedNodeIndex = std::shared_ptr<const ParamNodeIndex>;

inline constexpr std::chrono::milliseconds check_connect_timeout{800};
inline constexpr std::chrono::milliseconds check_read_timeout{8000};
inline constexpr std::size_t check_max_body = 400'000'000;

class CheckWebClient {
 public:
  // `host` is trimmed for the requests.
  CheckWebClient(std::string_view host, std::uint16_t port,
                 platform::Clock& clock = platform::steady_clock());
  CheckWebClient(const CheckWebClient&) = delete;
  CheckWebClient& operator=(const CheckWebClient&) = delete;

  // GET of the path on the client's base address, parsed as JSON, or the error text.
  std::expected<Doc, std::string> get(std::string_view path) const;

  bool by_id() const { return by_id_.load(std::memory_order_relaxed); }
  void drop_by_id() const { by_id_.store(false, std::memory_order_relaxed); }
  void keep_index(SharedNodeIndex index) const;
  SharedNodeIndex last_index() const;

 private:
  std::string host_;
  std::uint16_t port_;
  platform::Clock& clock_;
  mutable std::atomic<bool> by_id_{true};
  mutable std::mutex lock_;
  mutable SharedNodeIndex last_;
  mutable std::chrono::steady_clock::time_point last_at_{};
};

// The read-only record of one check run, shared by every thread of it.
struct SelectionEntry {
  std::string address;  // ends with "/selected"
  bool selected = false;
  bool operator==(const SelectionEntry&) const = default;
};

// The selection saved by a running check, read by restore_selection.
struct SavedSelection {
  std::mutex lock;
  std::vector<SelectionEntry> entries;
};

struct CheckContext {
  std::shared_ptr<const resolume::Composition> composition;
  std::shared_ptr<CheckWebClient> web;
  std::shared_ptr<engine::Engine> engine;  // private to the run, never published
  resfiles::OscDest dest;                  // Resolume's destination for the run's settings, read once
  std::string host;                        // as given; OSC messages of the check go there
  std::uint16_t osc_port = 7000;
  std::uint32_t hold_ms = 300;
  platform::Clock* clock = &platform::steady_clock();  // what the run's pauses and presses wait on
  // The layers' selection before the run, which the run puts back; shared by the run's copies.
  std::shared_ptr<SavedSelection> saved_selection = std::make_shared<SavedSelection>();
};

std::expected<Doc, std::string> http_get_text(const CheckWebClient& client, std::string_view path);
std::optional<NodeRef> read_param_by_id(const CheckWebClient& client, std::int64_t id);
std::expected<SharedNodeIndex, std::string> fetch_composition(const CheckWebClient& client);
// Adds every parameter node (an object with an integer "id" and a "valuetype") at or below
// `v`; nothing deeper than 40 levels below the top is visited.
void find_param_node(json::Node v, std::map<std::int64_t, json::Node>& index, std::size_t depth);
// The node's current value read as the Param's type says; none when it cannot be read.
std::optional<double> param_value(json::Node node, const resparam::Param& param);
std::vector<std::string> lowercase_options(json::Node array);
// 1 when the node with this id is switched on or its clip state reads connected, else 0.
std::optional<double> read_current_value(const CheckContext& ctx, std::int64_t id);

// A Param with only its type set.
resparam::Param bare_param(resparam::PType ptype);

}  // namespace tamrix::rescheck
