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

#include "json/json.hpp"
#include "json/json_tree.hpp"
#include "resparam/block_alloc.hpp"
#include "resparam/param.hpp"

namespace tamrix::resparam {

// Lower-case OSC address -> parameter; a stored record's address is its key.
// A composition's index holds hundreds of thousands of entries, so records are
// kept compact: fixed-size entries in one array, in the order they were first
// stored, their texts in one shared character buffer, found through
// open-addressing hash tables of their positions. Lookups hand out whole
// `Param` values; iteration reads the stored records in place.
class ParamIndex {
  struct Text {
    std::uint32_t off = 0;
    std::uint32_t len = 0;
  };
  // Fields of a Param; the optional ones say whether they are present in `flags`.
  struct Entry {
    Text address, label, unit;
    std::uint32_t options_first = 0;  // in options_
    std::uint32_t options_count = 0;
    double min = 0.0, max = 0.0, value = 0.0;
    std::int64_t id = 0, watch = 0;
    PType ptype = PType::unknown;
    std::uint16_t flags = 0;
  };

 public:
  // One stored record, read where it lies; valid while the index is neither
  // changed nor destroyed.
  class Ref {
   public:
    std::string_view address() const;
    std::string_view label() const;
    PType ptype() const;
    bool secondary() const;
    Param param() const;  // the whole record

   private:
    friend class ParamIndex;
    Ref(const ParamIndex* index, std::size_t pos) : index_(index), pos_(pos) {}
    const ParamIndex* index_;
    std::size_t pos_;
  };

  class const_iterator {
   public:
    Ref operator*() const { return {index_, pos_}; }
    const_iterator& operator++() {
      ++pos_;
      return *this;
    }
    bool operator==(const const_iterator& o) const { return pos_ == o.pos_; }

   private:
    friend class ParamIndex;
    const_iterator(const ParamIndex* index, std::size_t pos) : index_(index), pos_(pos) {}
    const ParamIndex* index_;
    std::size_t pos_;
  };

  std::size_t size() const { return entries_.size(); }
  bool empty() const { return size() == 0; }
  // True when the index reached one of its bounds (kMaxIndexEntries) while it was built, so
  // that part of the document is not in it.
  bool truncated() const { return truncated_; }
  const_iterator begin() const { return {this, 0}; }
  const_iterator end() const { return {this, size()}; }

  // The record stored under exactly this key.
  std::optional<Param> find(std::string_view key) const;
  bool contains(std::string_view key) const;

  // Stores `p` under its address, replacing any record stored there.
  void put(const Param& p);

  // For the index builder. A key's hash: which of the tables holds it (high half) and where in
  // that table it is looked for (low half).
  static std::uint64_t hash(std::string_view key);
  // Where `key` is or would be stored: the stored record's position (or none) and the table
  // slot, valid until the next store.
  struct Place {
    std::optional<std::size_t> pos;
    std::size_t slot = 0;
    std::uint64_t hash = 0;
  };
  Place place(std::string_view key) const { return place(key, hash(key)); }
  Place place(std::string_view key, std::uint64_t hash) const;
  bool secondary_at(std::size_t pos) const;
  // Stores `p` under `key` (the key of `at`; `p`'s own address is not read) at a free place,
  // or over the record at a taken one.
  void store(const Place& at, std::string_view key, const Param& p);
  // Room for `entries` records with `chars` bytes of text and `options` options.
  void reserve(std::size_t entries, std::size_t chars, std::size_t options);
  // Room for `entries` more records under `prefix`, an address of three pieces such as
  // "/composition/layers/3": the table of the addresses below it is made large enough at once,
  // rather than doubling again and again while they are stored.
  void reserve_under(std::string_view prefix, std::size_t entries);
  // Starts loading the table slot of a key with this hash, so that a later store or find of
  // it waits less for memory. No effect on the contents.
  void prefetch(std::uint64_t hash) const;
  // What the stored records take: options, and bytes of text.
  std::size_t option_count() const { return options_.size(); }
  std::size_t text_bytes() const { return chars_.size(); }
  void set_truncated() { truncated_ = true; }

 private:
  std::string_view text(Text t) const;
  Text add_text(std::string_view s);
  Entry make_entry(const Param& p, Text address);
  struct Slot {
    std::uint32_t hash = 0;
    std::uint32_t pos = 0;  // position in entries_ plus one; 0 is a free slot
  };
  // Keys are spread over several open-addressing tables by their first pieces
  // ("/composition/layers/12"): the entries of one layer, stored one after the other, then
  // meet one small table that stays in the processor's cache, not one large table. The number
  // of tables grows with the size reserved, so that a composition of many layers still gives
  // most layers a table of their own: with a fixed number, each table held more layers as
  // compositions grew, and the time per entry grew with them.
  // A table's slots are a run of `slots_`: a power of two in number, at most half full. A table
  // that grows takes a new run at the end; its old run is left unused.
  struct Table {
    std::size_t first = 0;
    std::size_t size = 0;
    std::size_t used = 0;
  };
  static constexpr std::size_t kMinTables = 64;
  static constexpr std::size_t kMaxTables = 4096;
  // Entries reserved per table: a layer of a large composition holds a few thousand.
  static constexpr std::size_t kEntriesPerTable = 1024;
  std::size_t probe(const Table& t, std::string_view key, std::uint32_t hash) const;
  // Moves the table's slots to a new run of `slots` slots (a power of two, more than it holds).
  void grow(Table& t, std::size_t slots);

  std::vector<Entry, BlockAllocator<Entry>> entries_;
  std::vector<Text, BlockAllocator<Text>> options_;  // the options of every entry, each entry's in one run
  std::vector<char, BlockAllocator<char>> chars_;    // every text of every entry
  std::vector<Table> tables_ = std::vector<Table>(kMinTables);  // a power of two in number
  // The slots of every table, in the same mapped memory as the records: tables of fresh heap
  // memory cost a page fault per 4 KiB.
  std::vector<Slot, BlockAllocator<Slot>> slots_;
  bool truncated_ = false;
};

// Bounds that keep a hostile document from exhausting the stack or memory.
// Effects nested in effects are walked at most this many levels deep; real
// compositions have one level (the effects of a layer, clip, group or the
// composition).
inline constexpr std::size_t kMaxEffectsNesting = 4;
// The index stops taking entries at this size. The web client reads at most
// 200,000,000 bytes, which holds about this many parameter nodes. The options of choice
// parameters count against the same bound (at most this many options in all), and their
// texts with the addresses and labels against a share of bytes per entry, since an alias
// stores a parameter's whole option list again.
inline constexpr std::size_t kMaxIndexEntries = 2'000'000;
inline constexpr std::size_t kIndexTextPerEntry = 256;

// OSC node text of a name: white space, control characters and
// " # * , / ? [ ] { } dropped, the rest lower-cased (full Unicode mapping).
// Ill-formed UTF-8 becomes U+FFFD. May be empty.
std::string osc_node(std::string_view name);

// The OSC nodes of a list of effect names, numbered where they repeat
// ("strobe", "strobe2", "strobe3").
std::vector<std::string> effect_nodes(const std::vector<std::string>& names);

// Text of a web-API value: a text itself, a number its JSON number text, an
// object the text of its "value" member; anything else the empty text.
std::string json_value_text(json::Node v);

// The index of a composition document; anything but an object gives the
// empty index. The walk goes no deeper than its depth bounds, however deep
// the document nests. `max_entries` bounds the size of the index: its entries, its
// options and (times kIndexTextPerEntry) its bytes of text; what does not fit is left out and
// the index says it is truncated.
ParamIndex index_composition(json::Node doc, std::size_t max_entries = kMaxIndexEntries);
// The same for a document built in memory (converted first).
ParamIndex index_composition(const json::Value& doc, std::size_t max_entries = kMaxIndexEntries);

}  // namespace tamrix::resparam
