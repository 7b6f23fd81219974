// The composition walk: builds the parameter index of a composition document, layer by layer,
// with the address pieces, labels and effect numbering of its parameters.
#include "resparam/param_index.hpp"

#include <unicode/uchar.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <cstring>
#include <deque>
#include <initializer_list>
#include <limits>
#include <memory>
#include <optional>
#include <span>
#include <unordered_map>

#include "resparam/known_params.hpp"
#include "resparam/param_node.hpp"
#include "resparam/rulebook.hpp"
#include "resparam/slash_scan.hpp"
#include "resparam/unicode_text.hpp"
#include "text/text.hpp"
#include "text/utf8.hpp"

namespace tamrix::resparam {

namespace {

using json::Node;

constexpr std::string_view kDot = " \u00b7 ";

// Index walks never go below this depth of objects; effect parameters stop at kEffectParamDepth.
constexpr int kNodeDepth = 12;
constexpr int kEffectParamDepth = 7;

constexpr bool dropped_ascii(unsigned char c) {
  switch (c) {
    case '"':
    case '#':
    case '*':
    case ',':
    case '/':
    case '?':
    case '[':
    case ']':
    case '{':
    case '}':
    case ' ':
      return true;
    default:
      return c < 0x20 || c == 0x7f;
  }
}

std::string join(std::string_view label, std::string_view part) {
  std::string out;
  out.reserve(label.size() + kDot.size() + part.size());
  out.append(label).append(kDot).append(part);
  return out;
}

// The pieces one after the other, in a single allocation.
std::string cat(std::string_view a, std::string_view b, std::string_view c = {}, std::string_view d = {}) {
  std::string out;
  out.reserve(a.size() + b.size() + c.size() + d.size());
  out.append(a).append(b).append(c).append(d);
  return out;
}

std::string without_underscores(std::string_view key) {
  std::string out;
  out.reserve(key.size());
  for (char c : key)
    if (c != '_') out += c;
  return out;
}

std::string strip_trailing_digits(std::string_view s) {
  while (!s.empty() && s.back() >= '0' && s.back() <= '9') s.remove_suffix(1);
  return std::string(s);
}

// The bytes a member key may hold and still be its own address piece: ASCII that osc_node keeps
// as it is, without "_".
constexpr std::array<bool, 256> kOwnPieceChar = [] {
  std::array<bool, 256> t{};
  for (unsigned c = 0; c < 0x80; ++c)
    t[c] = c != '_' && !(c >= 'A' && c <= 'Z') && !dropped_ascii(static_cast<unsigned char>(c));
  return t;
}();

bool in_list(std::string_view key, std::initializer_list<std::string_view> list) {
  return std::find(list.begin(), list.end(), key) != list.end();
}

using SkipList = std::initializer_list<std::string_view>;

// effect_nodes into `out`, reusing its strings.
void effect_nodes(const std::vector<std::string>& names, std::vector<std::string>& out);

bool elements_too_deep(Node list) {
  if (!list.is_array()) return false;
  for (const Node e : list.elements())
    if (e.is_structured() && json::deeper_than(e, json::max_depth)) return true;
  return false;
}

std::size_t array_size(Node v) { return v.is_array() ? v.size() : 0; }

// A generous first size for the index: its arrays are only reserved (pages that are never written
// cost nothing), so erring high is cheap while growing would copy them into fresh memory. Capped
// near the size of the largest real compositions, so a document of many empty slots cannot make
// it ask for a huge block up front.
constexpr std::size_t kMaxReserve = std::size_t{1} << 20;

// Entries a layer is likely to add: the parameters of its clips, its effects and its own.
constexpr std::size_t kEntriesPerClip = 32;
constexpr std::size_t kEntriesPerLayer = 64;

std::size_t layer_entries(Node layer) {
  return kEntriesPerLayer + kEntriesPerClip * array_size(layer.find("clips"));
}

std::size_t estimated_entries(Node root) {
  std::size_t clips = 0;
  const Node layers = root.find("layers");
  for (const Node l : layers.elements()) clips += array_size(l.find("clips"));
  const std::size_t nodes = array_size(root.find("columns")) + array_size(root.find("decks")) +
                            array_size(root.find("layergroups"));
  return 2048 + 48 * clips + 64 * array_size(layers) + 16 * nodes;
}

// The members no walk looks into: "id", "in", "min", "max", "out", "view", "index", "options",
// "palette", "valuetype", "thumbnail" and "display_name" (exact, case-sensitive).
bool always_skipped(std::string_view key) {
  using namespace std::string_view_literals;
  switch (key.size()) {
    case 2:
      return key == "id"sv || key == "in"sv;
    case 3:
      return key == "min"sv || key == "max"sv || key == "out"sv;
    case 4:
      return key == "view"sv;
    case 5:
      return key == "index"sv;
    case 7:
      return key == "options"sv || key == "palette"sv;
    case 9:
      return key == "valuetype"sv || key == "thumbnail"sv;
    case 12:
      return key == "display_name"sv;
    default:
      return false;
  }
}

// Whether an object (with these members) is a parameter node: it has a "valuetype" text, or a
// "value" and an "id" and no member that is itself a parameter node.
bool is_param_node(Node obj, const ParamNodeMembers& m) {
  if (m.string_valuetype) return true;
  if (!m.value.exists() || !m.id.exists()) return false;
  for (const Node v : obj.elements())
    if (v.is_object() && v.contains("valuetype")) return false;
  return true;
}

// The label of a column, deck or group: "Column 3" or "Column 3 · Verse".
std::string numbered_label(std::string_view word, std::size_t n, const std::string& name) {
  const std::string plain = std::string(word) + " " + std::to_string(n);
  if (name.empty() || name.find('#') != std::string::npos || text::iequals_ascii(text::trim(name), plain))
    return plain;
  return join(plain, name);
}

// Strings handed out for the duration of one step of the walk and taken back after it, so that
// the addresses and labels built for every member reuse a few buffers instead of allocating.
// They are taken back in the reverse order (see Scratch): a stack, its strings never moving.
class Buffers {
 public:
  std::string& take() {
    if (used_ == buffers_.size()) buffers_.emplace_back();
    std::string& s = buffers_[used_++];
    s.clear();
    return s;
  }
  void give() { --used_; }

 private:
  std::deque<std::string> buffers_;
  std::size_t used_ = 0;
};

// One borrowed buffer, given back when it goes out of scope. Scratches are locals of the walk, so
// they end in the reverse order they began, as Buffers needs.
class Scratch {
 public:
  explicit Scratch(Buffers& b) : b_(b), s_(b.take()) {}
  Scratch(const Scratch&) = delete;
  Scratch& operator=(const Scratch&) = delete;
  ~Scratch() { b_.give(); }
  std::string& operator*() { return s_; }
  std::string* operator->() { return &s_; }
  // The pieces one after the other; none of them may lie in this buffer.
  template <class... Pieces>
  std::string_view cat(const Pieces&... pieces) {
    const std::array<std::string_view, sizeof...(Pieces)> views{std::string_view(pieces)...};
    std::size_t n = 0;
    for (const std::string_view piece : views) n += piece.size();
    s_.resize_and_overwrite(n, [&](char* out, std::size_t) {
      for (const std::string_view piece : views) {
        if (piece.empty()) continue;  // may have no data pointer at all
        std::memcpy(out, piece.data(), piece.size());
        out += piece.size();
      }
      return n;
    });
    return s_;
  }
  // "{} · {}", or the part alone when the label is empty.
  std::string_view join_or_part(std::string_view label, std::string_view part) {
    return label.empty() ? cat(part) : cat(label, kDot, part);
  }

 private:
  Buffers& b_;
  std::string& s_;
};

// Stands, inside the addresses of one walk of transport controls, for the point where the
// addresses of its two copies differ. No address holds it: every piece is an OSC node (control
// characters dropped), a fixed word or a number.
constexpr char kFork = '\x01';

// A record stored while transport controls are walked, kept back until the walk is done.
struct Held {
  std::string key;  // with kFork where the copies differ
  Param p;          // as offered, its mode set, not yet completed from the rulebook
};

// The records held back by one walk of transport controls, and what they would take.
struct HeldLevel {
  // The first `count` are held now; the others keep their buffers for the next records.
  std::vector<Held> records;
  std::size_t count = 0;
  std::size_t options = 0;
  std::size_t text = 0;
};

// Bytes of text a record adds to the index under `key`.
std::size_t text_of(std::string_view key, const Param& p) {
  std::size_t n = key.size() + p.label.size() + p.unit.size();
  for (const std::string& o : p.options) n += o.size();
  return n;
}

std::size_t times_or_max(std::size_t n, std::size_t k) {
  return n > std::numeric_limits<std::size_t>::max() / k ? std::numeric_limits<std::size_t>::max() : n * k;
}

// The index being built and the bounds it is built within. Records offered by the walk are stored
// in the current mode (primary, or secondary for aliases), ranges completed from the rulebook as
// they are stored; while transport controls are walked, what is offered is held back (see hold).
class IndexStore {
 public:
  // The known-parameter table is taken once for the whole build, not locked per entry.
  explicit IndexStore(std::size_t max_entries)
      : max_entries_(max_entries),
        max_text_(times_or_max(max_entries, kIndexTextPerEntry)),
        max_offers_(times_or_max(max_entries, kOffersPerEntry)),
        known_(known_snapshot()),
        rules_(known_.get()) {}

  ParamIndex take() { return std::move(index_); }
  // Reserves the index (see index_composition) and keeps the same number of entries as the
  // budget of reserve_under, so that many large layers of a hostile document cannot make the
  // tables take more than the first reservation.
  void reserve(std::size_t entries, std::size_t chars, std::size_t options) {
    index_.reserve(entries, chars, options);
    table_budget_ = entries;
  }
  // Room for about `entries` records under `prefix` (see ParamIndex::reserve_under), within
  // what is left of the budget.
  void reserve_under(std::string_view prefix, std::size_t entries) {
    entries = std::min(entries, table_budget_);
    table_budget_ -= entries;
    if (entries > 0) index_.reserve_under(prefix, entries);
  }
  const ParamIndex& index() const { return index_; }
  // No further entry fits (those held back count); walks stop early.
  bool full() {
    if (index_.size() + held_entries_ < max_entries_ && offers_ < max_offers_) return false;
    index_.set_truncated();
    return true;
  }

  // Stores `p` (a record the store may change) under `key` in the current mode.
  void insert(std::string_view key, Param& p) { insert(key, p, ParamIndex::hash(key)); }
  void insert(std::string_view key, Param& p, std::uint64_t hash) {
    p.secondary = secondary_;
    put(key, p, hash);
  }

  // A synthetic event entry: exact, with only a label; `fill` sets any further fields.
  template <class F>
  void insert_event(std::string_view key, std::string_view label, F&& fill) {
    Param& p = clean(event_);
    p.ptype = PType::event;
    p.label.assign(label);
    p.exact = true;
    fill(p);
    insert(key, p);
  }
  void insert_event(std::string_view key, std::string_view label) {
    insert_event(key, label, [](Param&) {});
  }
  // The record for fields set by hand (state and text entries).
  Param& fresh() { return clean(event_); }

  // Runs `f` with the mode set to `secondary`, restoring the previous mode afterwards.
  template <class F>
  void in_mode(bool secondary, F&& f) {
    const bool saved = secondary_;
    secondary_ = secondary;
    f();
    secondary_ = saved;
  }
  bool mode() const { return secondary_; }

  // Transport controls are stored twice: under "{}/position/behaviour" in the current mode and
  // under "{}/controls" as aliases. Their subtree is walked once, with kFork where the two
  // addresses differ, between hold() and release_held(), and what the walk stores meanwhile is
  // held back; then every held record is stored with kFork replaced by `fork_as`, and every one
  // again with `alias_fork_as` in secondary mode. That is the order two walks would store them
  // in, while the subtree is read once, however deep transports nest in transports.
  void hold() {
    // The levels are kept with their buffers for the next transport at the same depth.
    if (held_.size() == holding_) held_.emplace_back();
    ++holding_;
  }
  void release_held(std::string_view fork_as, std::string_view alias_fork_as) {
    --holding_;
    HeldLevel& level = held_[holding_];
    held_entries_ -= level.count;
    held_options_ -= level.options;
    held_text_ -= level.text;
    const std::span<Held> records(level.records.data(), level.count);
    release(records, fork_as, false);
    release(records, alias_fork_as, true);
    level.count = 0;
    level.options = level.text = 0;
  }

 private:
  // At most this many records may be offered per entry the index can hold; real compositions
  // offer fewer than two.
  static constexpr std::size_t kOffersPerEntry = 4;

  // Stores `p` under `key` in its own mode, or holds it back while transport controls are
  // walked (taking `p` itself when `take`, else a copy).
  void put(std::string_view key, Param& p, std::uint64_t hash, bool take = false) {
    // Every record offered counts, stored or not: aliases of aliases could otherwise offer
    // the same few addresses without end.
    if (offers_ >= max_offers_) {
      index_.set_truncated();
      return;
    }
    ++offers_;
    if (holding_ > 0) {
      hold_back(key, p, take);
      return;
    }
    const ParamIndex::Place at = index_.place(key, hash);
    // The first record for an address stays, except that a primary one displaces a
    // secondary one.
    if (at.pos && !(index_.secondary_at(*at.pos) && !p.secondary)) return;
    if (!fits(p, !at.pos, text_of(key, p))) return;
    complete(key, p);
    index_.store(at, key, p);
  }

  // A range without unit or bounds is completed from the rulebook when it is stored, once per
  // stored record, rather than in a further pass over the whole index.
  static bool incomplete(const Param& p) {
    return p.ptype == PType::range && (p.unit.empty() || !p.min || !p.max);
  }
  void complete(std::string_view address, Param& p) {
    if (!incomplete(p)) return;
    // The walk builds its addresses from OSC nodes (trimmed, well-formed, lower-cased), fixed
    // lower-case words and numbers: they are already in the rulebook's normal form.
    const Param& r = rules_.rule(address);
    if (r.ptype != PType::range) return;
    if (p.unit.empty()) p.unit = r.unit;
    if (!p.min) p.min = r.min;
    if (!p.max) p.max = r.max;
  }

  // Whether a record fits the bounds: a new entry, its options and its texts. A record that
  // does not is left out, and the index says so.
  // `text` is text_of(key, p).
  bool fits(const Param& p, bool new_entry, std::size_t text) {
    const bool ok = (!new_entry || index_.size() + held_entries_ < max_entries_) &&
                    index_.option_count() + held_options_ + p.options.size() <= max_entries_ &&
                    index_.text_bytes() + held_text_ + text <= max_text_;
    if (!ok) index_.set_truncated();
    return ok;
  }

  void hold_back(std::string_view key, Param& p, bool take) {
    const std::size_t text = text_of(key, p);
    if (!fits(p, true, text)) return;
    HeldLevel& level = held_[holding_ - 1];
    level.options += p.options.size();
    level.text += text;
    ++held_entries_;
    held_options_ += p.options.size();
    held_text_ += text;
    if (level.count == level.records.size()) level.records.emplace_back();
    Held& h = level.records[level.count++];
    h.key.assign(key);
    if (take)
      h.p = std::move(p);
    else
      h.p = p;
  }

  // Stores each held record with kFork replaced by `fork_as` (in the current mode, or as an
  // alias). The second release may change or take the records themselves; the first copies
  // a record only when storing it would complete it from the rulebook of its address (holding
  // it again for an outer transport copies it anyway).
  void release(std::span<Held> records, std::string_view fork_as, bool alias) {
    std::string& key = release_key_;
    for (Held& h : records) {
      if (full()) return;
      const std::size_t at = h.key.rfind(kFork);
      if (at == std::string::npos) continue;
      const std::string_view held_key = h.key;
      key.assign(held_key.substr(0, at)).append(fork_as).append(held_key.substr(at + 1));
      Param& p = alias || holding_ > 0 || !incomplete(h.p) ? h.p : (released_ = h.p);
      if (alias) p.secondary = true;
      put(key, p, ParamIndex::hash(key), alias);
    }
  }

  // Resets a record the store reuses, keeping its buffers.
  static Param& clean(Param& p) {
    p.address.clear();
    p.ptype = PType::unknown;
    p.label.clear();
    p.min.reset();
    p.max.reset();
    p.unit.clear();
    p.options.clear();
    p.value.reset();
    p.piano = p.toggle = p.empty = p.exact = p.guess = p.secondary = false;
    p.id.reset();
    p.watch.reset();
    return p;
  }

  ParamIndex index_;
  std::size_t max_entries_;
  std::size_t max_text_;
  std::size_t max_offers_;
  std::size_t offers_ = 0;
  std::size_t table_budget_ = 0;
  bool secondary_ = false;
  // One level per walk of transport controls in progress, innermost last, and what all of
  // them hold.
  std::vector<HeldLevel> held_;
  std::size_t holding_ = 0;  // levels in use
  std::size_t held_entries_ = 0, held_options_ = 0, held_text_ = 0;
  Param released_;           // the copy of a held record being stored
  std::string release_key_;  // the address a held record is being stored under
  std::shared_ptr<const KnownMap> known_;
  RuleMemo rules_;
  Param event_;  // the synthetic entry being stored
};

// The walk over a composition document: the address pieces and labels of its members and the
// numbering of its effects. Each parameter node is read once and offered to the store under
// each of its addresses.
class Walk {
 public:
  explicit Walk(IndexStore& store) : store_(store) {}

  IndexStore& store() { return store_; }
  Buffers& buffers() { return buffers_; }

  // The address piece of a member key: its OSC node with every "_" removed first. Most keys
  // are their own piece (lower-case ASCII with nothing to drop): those need no lookup.
  std::string_view piece(std::string_view key) {
    if (std::all_of(key.begin(), key.end(),
                    [](char c) { return kOwnPieceChar[static_cast<unsigned char>(c)]; }))
      return key;
    auto it = pieces_.find(key);
    if (it != pieces_.end()) return it->second;
    if (pieces_.size() > 65536) pieces_.clear();
    return pieces_.emplace(key, osc_node(without_underscores(key))).first->second;
  }

  // An address a parameter node is stored under, and the mode it is stored in.
  struct At {
    std::string_view address;
    bool secondary;
  };
  void index_param(std::string_view address, Node node, std::string_view label) {
    index_param(node, param_node_members(node), label, {At{address, store_.mode()}});
  }
  // Stores the parameter node under each address in turn (at most two), each in its mode. The
  // node is read once: what storing completed from the rulebook of one address is taken back
  // before the next.
  void index_param(Node node, std::string_view label, std::initializer_list<At> ats) {
    index_param(node, param_node_members(node), label, ats);
  }
  // The same with the node's members found before.
  void index_param(Node node, const ParamNodeMembers& m, std::string_view label,
                   std::initializer_list<At> ats) {
    // Option and palette elements that are not texts are kept as their JSON text, and writing
    // that text recurses: a node holding an element nested too deep is left out.
    const Node palette = m.palette;
    if (elements_too_deep(m.options) || elements_too_deep(palette)) return;
    // The slots are likely far away in memory; reading the node takes long enough to hide it.
    std::array<std::uint64_t, 2> hashes{};
    std::size_t n = 0;
    for (const At& at : ats) {
      if (n == hashes.size()) break;
      hashes[n] = ParamIndex::hash(at.address);
      store_.index().prefetch(hashes[n++]);
    }
    Param& p = param_;
    read_param(m, label, p);
    const bool unit = !p.unit.empty(), min = p.min.has_value(), max = p.max.has_value();
    std::size_t i = 0;
    for (const At& at : ats) {
      if (i == n) break;
      if (i > 0) {
        if (!unit) p.unit.clear();
        if (!min) p.min.reset();
        if (!max) p.max.reset();
      }
      store_.in_mode(at.secondary, [&] {
        if (p.ptype == PType::color && palette.is_array()) index_palette(at.address, node, palette, p);
        store_.insert(at.address, p, hashes[i]);
      });
      ++i;
    }
  }

  // The choice entry of a colour parameter's palette.
  void index_palette(std::string_view address, Node node, Node palette, const Param& p) {
    Param entry;
    entry.ptype = PType::choice;
    entry.label = join(p.label, "palette");
    entry.options.reserve(palette.size());
    for (const Node e : palette.elements())
      entry.options.push_back(e.is_string() ? std::string(e.as_string()) : json::dump(e));
    const std::string current = json_value_text(node.find("value"));
    for (std::size_t i = 0; i < entry.options.size(); ++i) {
      if (entry.options[i] == current) {
        entry.value = static_cast<double>(i);
        break;
      }
    }
    entry.id = p.id;
    entry.exact = true;
    Scratch key(buffers_);
    store_.insert(key.cat(address, "/palette/colors"), entry);
  }

  void index_node(Node obj, std::string_view address, std::string_view label, SkipList skip, int depth,
                  std::size_t nesting) {
    if (depth > kNodeDepth || !obj.is_object() || obj.empty() || store_.full()) return;
    // The address and label of every member: this node's, with the member's piece or key
    // appended to the part they share.
    Scratch child(buffers_);
    Scratch child_label(buffers_);
    child.cat(address, "/");
    child_label.join_or_part(label, {});
    const std::size_t child_base = child->size();
    const std::size_t label_base = child_label->size();
    for (const auto& [key, value] : obj.members()) {
      // Only objects and an "effects" array can add entries.
      const bool effects = value.is_array() && key == "effects";
      if (!value.is_object() && !effects) continue;
      if (always_skipped(key) || in_list(key, skip)) continue;
      const std::string_view piece = this->piece(key);
      child_label->resize(label_base);
      child_label->append(key);

      if (piece == "controls" && value.is_object() && address.ends_with("/transport")) {
        transport_controls(value, address, *child_label, depth + 1, nesting);
        continue;
      }
      if (piece.empty()) continue;
      if (effects) {
        effects_walk(value, address, label, nesting + 1);
        continue;
      }
      child->resize(child_base);
      child->append(piece);
      if (const ParamNodeMembers m = param_node_members(value); is_param_node(value, m))
        index_param(value, m, *child_label, {At{*child, store_.mode()}});
      else
        index_node(value, *child, *child_label, {}, depth + 1, nesting);
    }
  }

  // `nesting` counts the effects walks from the root down to this one.
  void effects_walk(Node effects, std::string_view address, std::string_view label, std::size_t nesting) {
    if (nesting > kMaxEffectsNesting || store_.full()) return;
    // The lists of each nesting level keep their buffers for the next effects list there.
    EffectList& list = effect_lists_[nesting];
    std::vector<std::string>& names = list.names;
    names.resize(effects.size());
    for (std::size_t i = 0; i < effects.size(); ++i) {
      const Node e = effects.at(i);
      names[i].clear();
      if (!e.is_object()) continue;
      names[i] = json_value_text(e.find("name"));
      if (names[i].empty()) names[i] = json_value_text(e.find("display_name"));
    }
    const std::vector<std::string>& nodes = list.nodes;
    effect_nodes(names, list.nodes);
    Scratch effect_address(buffers_);
    Scratch effect_label(buffers_);
    Scratch member_label(buffers_);
    Scratch at(buffers_);
    Scratch at_mixer(buffers_);
    for (std::size_t i = 0; i < effects.size(); ++i) {
      const Node e = effects.at(i);
      if (!e.is_object() || nodes[i].empty()) continue;
      std::string display = json_value_text(e.find("display_name"));
      if (display.empty()) display = names[i];
      effect_address.cat(address, "/effects/", nodes[i]);
      effect_label.join_or_part(label, display);
      const bool transform = strip_trailing_digits(nodes[i]) == "transform";

      if (const Node params = e.find("params"); params.is_object())
        index_effect_params(params, *effect_address, *effect_label, transform, 0);

      if (const Node mixer = e.find("mixer"); mixer.is_object() && !mixer.empty()) {
        for (const auto& [key, value] : mixer.members()) {
          if (!value.is_object()) continue;
          const ParamNodeMembers m = param_node_members(value);
          if (!is_param_node(value, m)) continue;
          member_label.cat(*effect_label, kDot, key);
          const std::string_view s = this->piece(key);
          const bool opacity = s == "opacity";
          const bool current = store_.mode();
          index_param(value, m, *member_label,
                      {At{at.cat(*effect_address, "/", s), current || !opacity},
                       At{at_mixer.cat(*effect_address, "/mixer/", s), current || opacity}});
        }
      }

      index_node(e, *effect_address, *effect_label, {"params", "mixer", "name"}, 1, nesting);
    }
  }

  void index_effect_params(Node obj, std::string_view address, std::string_view label, bool transform,
                           int depth) {
    if (depth >= kEffectParamDepth || store_.full()) return;
    Scratch a(buffers_);
    Scratch b(buffers_);
    if (depth == 0) {
      a.cat(address, "/effect");
      b.cat(address);
    } else {
      a.cat(address);
      b.cat(address);
      if (auto at = b->find("/effect/"); at != std::string::npos) b->replace(at, 8, "/");
    }
    // Each member's label and two addresses: the shared part, then its key or piece.
    Scratch member_label(buffers_);
    Scratch at_a(buffers_);
    Scratch at_b(buffers_);
    member_label.cat(label, kDot);
    at_a.cat(*a, "/");
    at_b.cat(*b, "/");
    const std::size_t label_base = member_label->size();
    const std::size_t a_base = at_a->size();
    const std::size_t b_base = at_b->size();
    for (const auto& [key, v] : obj.members()) {
      if (!v.is_object()) continue;
      const std::string_view s = this->piece(key);
      if (s.empty()) continue;
      member_label->resize(label_base);
      member_label->append(key);
      const bool current = store_.mode();
      at_a->resize(a_base);
      at_a->append(s);
      at_b->resize(b_base);
      at_b->append(s);
      if (const ParamNodeMembers m = param_node_members(v); is_param_node(v, m)) {
        index_param(v, m, *member_label, {At{*at_a, current || transform}, At{*at_b, current || !transform}});
      } else {
        store_.in_mode(current || transform,
                       [&] { index_effect_params(v, *at_a, *member_label, transform, depth + 1); });
        if (*a != *b)
          store_.in_mode(current || !transform,
                         [&] { index_effect_params(v, *at_b, *member_label, transform, depth + 1); });
      }
    }
  }

 private:
  // The transport controls under `address`: walked once with kFork in their addresses, while
  // the store holds back what they offer (see IndexStore::hold).
  void transport_controls(Node controls, std::string_view address, std::string_view label, int depth,
                          std::size_t nesting) {
    Scratch forked(buffers_);
    forked.cat(address, std::string_view(&kFork, 1));
    store_.hold();
    index_node(controls, *forked, label, {}, depth, nesting);
    store_.release_held("/position/behaviour", "/controls");
  }

  IndexStore& store_;
  // The effect names and nodes of the effects list being walked at each nesting level.
  struct EffectList {
    std::vector<std::string> names, nodes;
  };
  std::array<EffectList, kMaxEffectsNesting + 1> effect_lists_;
  // Member keys repeat across the document: each key's piece is worked out once.
  std::unordered_map<std::string, std::string, TextHash, std::equal_to<>> pieces_;
  Buffers buffers_;
  Param param_;  // the parameter node being stored
};
void index_layers(Walk& w, Node root) {
  IndexStore& store = w.store();
  const Node layers = root.find("layers");
  if (!layers.is_array()) return;
  Scratch L(w.buffers());
  Scratch C(w.buffers());
  Scratch key(w.buffers());
  Scratch key2(w.buffers());
  Scratch clip_label(w.buffers());
  Scratch label(w.buffers());
  for (std::size_t li = 0; li < layers.size(); ++li) {
    const Node layer = layers.at(li);
    if (!layer.is_object()) continue;
    const std::size_t i = li + 1;
    const std::string num = std::to_string(i);
    L.cat("/composition/layers/", num);
    store.reserve_under(*L, layer_entries(layer));
    std::string name = json_value_text(layer.find("name"));
    if (name.empty()) {
      name = "Layer " + num;
    } else {
      std::string replaced;
      for (char c : name) {
        if (c == '#')
          replaced += num;
        else
          replaced += c;
      }
      name = std::move(replaced);
    }
    const std::string layer_label = cat("L", num, kDot, name);
    w.index_node(layer, *L, layer_label, {"clips", "name"}, 0, 0);
    for (std::string_view word : {"clear", "select", "connectnextclip", "connectprevclip"})
      store.insert_event(key.cat(*L, "/", word), label.cat(layer_label, kDot, word));

    const Node clips = layer.find("clips");
    if (!clips.is_array()) continue;
    for (std::size_t cj = 0; cj < clips.size(); ++cj) {
      const Node clip = clips.at(cj);
      const std::size_t j = cj + 1;
      C.cat(*L, "/clips/", std::to_string(j));
      const Node connected = clip.find("connected");
      const std::string t = text::lower_ascii(json_value_text(connected));
      const std::optional<std::int64_t> n = json_i64(connected.find("index"));
      const bool empty = t == "empty" || (t.empty() && n && *n == 0);
      const bool is_connected = t.starts_with("connected") || (n && *n > 2);
      const TriggerStyle style = trigger_style(clip);
      const std::string clip_name = json_value_text(clip.find("name"));
      if (clip_name.empty())
        clip_label.cat(layer_label, kDot, "Clip ", std::to_string(j));
      else
        clip_label.cat("L", num, kDot, clip_name);

      store.insert_event(key.cat(*C, "/connect"), *clip_label, [&](Param& p) {
        p.value = is_connected ? 1.0 : 0.0;
        p.piano = style.piano;
        p.toggle = style.toggle;
        p.empty = empty;
        p.watch = json_i64(connected.find("id"));
      });
      store.insert_event(key.cat(*C, "/select"), label.cat(*clip_label, kDot, "select"),
                         [&](Param& p) { p.watch = json_i64(clip.find("selected").find("id")); });

      Param& state = store.fresh();
      state.ptype = PType::state;
      state.label.assign(label.cat(*clip_label, kDot, "connected"));
      state.exact = true;
      state.id = json_i64(connected.find("id"));
      store.insert(key.cat(*C, "/connected"), state);

      if (!clip.is_object()) continue;
      if (const Node ts = clip.find("triggerstyle"); ts.is_object()) {
        label.cat(*clip_label, kDot, "Trigger Style");
        w.index_param(ts, *label,
                      {Walk::At{key.cat(*C, "/cliptriggerstyle"), store.mode()},
                       Walk::At{key2.cat(*C, "/triggerstyle"), true}});
      }
      if (const Node target = clip.find("target"); target.is_object())
        w.index_param(key.cat(*C, "/cliptarget"), target, label.cat(*clip_label, kDot, "Target"));
      if (!empty)
        w.index_node(clip, *C, *clip_label, {"name", "connected", "triggerstyle", "target", "thumbnail"}, 0,
                     0);
    }
  }
}

void index_columns(Walk& w, Node root) {
  IndexStore& store = w.store();
  const Node columns = root.find("columns");
  if (!columns.is_array()) return;
  Scratch key(w.buffers());
  Scratch label(w.buffers());
  for (std::size_t ki = 0; ki < columns.size(); ++ki) {
    const Node column = columns.at(ki);
    const std::size_t k = ki + 1;
    const std::string K = "/composition/columns/" + std::to_string(k);
    const std::string column_label = numbered_label("Column", k, json_value_text(column.find("name")));
    if (column.is_object()) w.index_node(column, K, column_label, {"name", "connected"}, 0, 0);
    store.insert_event(key.cat(K, "/connect"), column_label,
                       [&](Param& p) { p.watch = json_i64(column.find("connected").find("id")); });
    store.insert_event(key.cat(K, "/select"), label.cat(column_label, kDot, "select"),
                       [&](Param& p) { p.watch = json_i64(column.find("selected").find("id")); });
  }
}

void index_decks(Walk& w, Node root) {
  IndexStore& store = w.store();
  const Node decks = root.find("decks");
  if (!decks.is_array()) return;
  Scratch key(w.buffers());
  for (std::size_t mi = 0; mi < decks.size(); ++mi) {
    const Node deck = decks.at(mi);
    const std::size_t m = mi + 1;
    const std::string D = "/composition/decks/" + std::to_string(m);
    const std::string label = numbered_label("Deck", m, json_value_text(deck.find("name")));
    if (deck.is_object()) w.index_node(deck, D, label, {"name"}, 0, 0);
    store.insert_event(key.cat(D, "/select"), label,
                       [&](Param& p) { p.watch = json_i64(deck.find("selected").find("id")); });
  }
}

void index_groups(Walk& w, Node root) {
  IndexStore& store = w.store();
  const Node groups = root.find("layergroups");
  if (!groups.is_array()) return;
  Scratch key(w.buffers());
  Scratch word_label(w.buffers());
  for (std::size_t gi = 0; gi < groups.size(); ++gi) {
    const Node group = groups.at(gi);
    const std::size_t g = gi + 1;
    const std::string G = "/composition/groups/" + std::to_string(g);
    const std::string label = numbered_label("Group", g, json_value_text(group.find("name")));
    if (group.is_object()) w.index_node(group, G, label, {"layers", "columns", "name"}, 0, 0);
    for (std::string_view word :
         {"select", "clear", "connectnextcolumn", "connectprevcolumn", "disconnectlayers"})
      store.insert_event(key.cat(G, "/", word), word_label.cat(label, kDot, word));
    const Node columns = group.find("columns");
    if (!columns.is_array()) continue;
    for (std::size_t ci = 0; ci < columns.size(); ++ci) {
      const Node column = columns.at(ci);
      const std::string c = std::to_string(ci + 1);
      const std::string name = json_value_text(column.find("name"));
      if (name.empty() || name.find('#') != std::string::npos)
        word_label.cat(label, kDot, "Column ", c);
      else
        word_label.cat(label, kDot, name);
      store.insert_event(key.cat(G, "/columns/", c, "/connect"), *word_label,
                         [&](Param& p) { p.watch = json_i64(column.find("connected").find("id")); });
    }
  }
}

}  // namespace

std::string osc_node(std::string_view name) {
  const bool ascii =
      std::all_of(name.begin(), name.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
  std::string kept;
  kept.reserve(name.size());
  if (ascii) {
    for (char c : name) {
      if (dropped_ascii(static_cast<unsigned char>(c))) continue;
      kept += (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    }
    return kept;
  }
  for (std::size_t i = 0; i < name.size();) {
    const text::Utf8Unit u = text::decode_utf8(name, i);
    const std::size_t start = i;
    i += u.size;
    if (!u.well_formed) {
      kept += text::replacement_character;
      continue;
    }
    if (u.code_point < 0x80) {
      if (!dropped_ascii(static_cast<unsigned char>(u.code_point))) kept += static_cast<char>(u.code_point);
      continue;
    }
    const auto c = static_cast<UChar32>(u.code_point);
    if (u_isUWhiteSpace(c) || u_charType(c) == U_CONTROL_CHAR) continue;
    kept.append(name.substr(start, u.size));
  }
  return lower_unicode(kept);
}

namespace {
void effect_nodes(const std::vector<std::string>& names, std::vector<std::string>& out) {
  out.resize(names.size());
  for (std::size_t i = 0; i < names.size(); ++i) out[i] = osc_node(names[i]);
  // An effects list usually holds a few effects: each node is numbered by the equal nodes
  // before it, counted from the last node back so that those before are not numbered yet.
  if (constexpr std::size_t kShort = 16; names.size() <= kShort) {
    for (std::size_t i = out.size(); i-- > 0;) {
      std::size_t k = 1;
      for (std::size_t j = 0; j < i; ++j)
        if (out[j] == out[i]) ++k;
      if (k >= 2) out[i] += std::to_string(k);
    }
    return;
  }
  std::unordered_map<std::string, std::size_t> counts;
  for (std::string& node : out) {
    const std::size_t k = ++counts[node];
    if (k >= 2) node += std::to_string(k);
  }
}
}  // namespace

std::vector<std::string> effect_nodes(const std::vector<std::string>& names) {
  std::vector<std::string> out;
  effect_nodes(names, out);
  return out;
}

std::string json_value_text(Node v) {
  if (v.is_object()) v = v.find("value");
  if (v.is_string()) return std::string(v.as_string());
  if (v.is_number()) return json::dump(v);
  return {};
}

ParamIndex index_composition(const json::Value& doc, std::size_t max_entries) {
  const json::Tree tree = json::Tree::of(doc);
  return index_composition(tree.root(), max_entries);
}

ParamIndex index_composition(Node root, std::size_t max_entries) {
  if (!root.is_object()) return {};
  IndexStore store(max_entries);
  Walk w(store);
  const std::size_t entries = std::min({estimated_entries(root), max_entries, kMaxReserve});
  // Addresses and labels take about 100 bytes an entry; choice entries have a few options.
  store.reserve(entries, entries * 128, entries);
  w.index_node(root, "/composition", "",
               {"layers", "columns", "decks", "layergroups", "name", "clipbeatsnap"}, 0, 0);
  {
    Param& name = store.fresh();
    name.ptype = PType::text;
    name.label = "Composition \u00b7 name";
    name.exact = true;
    store.insert("/composition/name", name);
  }
  index_layers(w, root);
  index_columns(w, root);
  index_decks(w, root);
  index_groups(w, root);
  if (root.contains("tempocontroller")) {
    for (std::string_view word : {"tempotap", "resync", "tempopull", "tempopush", "tempoinc", "tempodec",
                                  "tempodividetwo", "tempomultiplytwo"}) {
      const std::string key = cat("/composition/tempocontroller/", word);
      if (store.index().contains(key)) continue;
      store.insert_event(key, cat("Tempo \u00b7 ", word));
    }
  }
  for (std::string_view word :
       {"connectnextcolumn", "connectprevcolumn", "disconnectall", "selectnextdeck", "selectprevdeck"})
    store.insert_event(cat("/composition/", word), cat("Composition \u00b7 ", word));
  return store.take();
}

}  // namespace tamrix::resparam
