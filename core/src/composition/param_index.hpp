#pragma once
// The parameter index of an open Resolume composition: every parameter of
// the web-API document under its lower-case OSC address, with the alias
// (secondary) entries where Resolume's OSC addresses differ from the JSON
// paths and the synthetic event entries of its OSC interface.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "records/json.hpp"
#include "resparam/param.hpp"

namespace tamrix::resparam {

// Lower-case OSC address -> parameter; the stored record's `address` is its
// key. The records lie in one array in the order they were first stored,
// found through an open-addressing hash table of their positions: a
// composition's index holds hundreds of thousands of entries, and one node
// allocation per entry would cost more than building the records.
class ParamIndex {
public:
    using const_iterator = std::vector<Param>::const_iterator;

    std::size_t size() const { return params_.size(); }
    bool empty() const { return params_.empty(); }
    const_iterator begin() const { return params_.begin(); }
    const_iterator end() const { return params_.end(); }

    // The record stored under exactly this key, or null. A record's `address` must not be
    // changed through the pointer: it is the key the table finds it by.
    const Param* find(std::string_view key) const;
    Param* find(std::string_view key);
    bool contains(std::string_view key) const { return find(key) != nullptr; }

    // Stores `p` under its address unless a record is stored there; returns the stored record
    // and whether `p` was stored (it is moved from only then). With `only_existing` nothing new
    // is stored; the record found, if any, is returned.
    std::pair<Param*, bool> add(Param&& p, bool only_existing = false);
    // Stores `p` under its address, replacing any record stored there.
    void put(Param p);

    void reserve(std::size_t n);
    // Starts loading the table slot where `key` would be looked up, so that a later add() or
    // find() of it waits less for memory. No effect on the contents.
    void prefetch(std::string_view key) const;

private:
    struct Slot {
        std::uint32_t hash = 0;
        std::uint32_t pos = 0;  // position in params_ plus one; 0 is a free slot
    };
    std::size_t probe(std::string_view key, std::uint32_t hash) const;
    void grow(std::size_t slots);

    std::vector<Param> params_;
    std::vector<Slot> slots_;  // a power of two in size, at most half full
};

// Bounds that keep a hostile document from exhausting the stack or memory.
// Effects nested in effects are walked at most this many levels deep; real
// compositions have one level (the effects of a layer, clip, group or the
// composition).
inline constexpr std::size_t kMaxEffectsNesting = 4;
// The index stops taking entries at this size. The web client reads at most
// 200,000,000 bytes, which holds about this many parameter nodes.
inline constexpr std::size_t kMaxIndexEntries = 2'000'000;

// OSC node text of a name: white space, control characters and
// " # * , / ? [ ] { } dropped, the rest lower-cased (full Unicode mapping).
// Ill-formed UTF-8 becomes U+FFFD. May be empty.
std::string osc_node(std::string_view name);

// The OSC nodes of a list of effect names, numbered where they repeat
// ("strobe", "strobe2", "strobe3").
std::vector<std::string> effect_nodes(const std::vector<std::string>& names);

// Text of a web-API value: a text itself, a number its JSON number text, an
// object the text of its "value" member; anything else the empty text.
std::string json_value_text(const json::Value* v);

// The index of a composition document; anything but an object gives the
// empty index. The walk goes no deeper than its depth bounds, however deep
// the document nests.
ParamIndex index_composition(const json::Value& doc);
ParamIndex index_composition(const json::Value& doc, std::size_t max_entries);


}  // namespace tamrix::resparam
