#include "resparam/param_index.hpp"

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

#include "resparam/slash_scan.hpp"

namespace tamrix::resparam {

namespace {
// Which optional fields an entry has, and its flags.
enum : std::uint16_t {
  kHasMin = 1 << 0,
  kHasMax = 1 << 1,
  kHasValue = 1 << 2,
  kHasId = 1 << 3,
  kHasWatch = 1 << 4,
  kPiano = 1 << 5,
  kToggle = 1 << 6,
  kEmpty = 1 << 7,
  kExact = 1 << 8,
  kGuess = 1 << 9,
  kSecondary = 1 << 10,
};
}  // namespace

std::string_view ParamIndex::text(Text t) const { return {chars_.data() + t.off, t.len}; }

ParamIndex::Text ParamIndex::add_text(std::string_view s) {
  if (s.empty()) return {};
  if (chars_.size() + s.size() > std::numeric_limits<std::uint32_t>::max())
    throw std::length_error("parameter index too large");
  const Text t{static_cast<std::uint32_t>(chars_.size()), static_cast<std::uint32_t>(s.size())};
  if (chars_.capacity() - chars_.size() < s.size())
    chars_.reserve(std::max(chars_.capacity() * 2, chars_.size() + s.size()));
  chars_.resize(chars_.size() + s.size());  // left uninitialised by the allocator, written here
  std::memcpy(chars_.data() + t.off, s.data(), s.size());
  return t;
}

ParamIndex::Entry ParamIndex::make_entry(const Param& p, Text address) {
  Entry e;
  e.address = address;
  // An alias entry and its primary follow each other with one label: it is kept once.
  if (!entries_.empty() && text(entries_.back().label) == p.label)
    e.label = entries_.back().label;
  else
    e.label = add_text(p.label);
  e.unit = add_text(p.unit);
  e.options_first = static_cast<std::uint32_t>(options_.size());
  e.options_count = static_cast<std::uint32_t>(p.options.size());
  for (const auto& o : p.options) options_.push_back(add_text(o));
  std::uint16_t f = 0;
  if (p.min) f |= kHasMin, e.min = *p.min;
  if (p.max) f |= kHasMax, e.max = *p.max;
  if (p.value) f |= kHasValue, e.value = *p.value;
  if (p.id) f |= kHasId, e.id = *p.id;
  if (p.watch) f |= kHasWatch, e.watch = *p.watch;
  if (p.piano) f |= kPiano;
  if (p.toggle) f |= kToggle;
  if (p.empty) f |= kEmpty;
  if (p.exact) f |= kExact;
  if (p.guess) f |= kGuess;
  if (p.secondary) f |= kSecondary;
  e.ptype = p.ptype;
  e.flags = f;
  return e;
}

std::string_view ParamIndex::Ref::address() const { return index_->text(index_->entries_[pos_].address); }
std::string_view ParamIndex::Ref::label() const { return index_->text(index_->entries_[pos_].label); }
PType ParamIndex::Ref::ptype() const { return index_->entries_[pos_].ptype; }
bool ParamIndex::Ref::secondary() const { return (index_->entries_[pos_].flags & kSecondary) != 0; }

Param ParamIndex::Ref::param() const {
  const Entry& e = index_->entries_[pos_];
  Param p;
  p.address = std::string(index_->text(e.address));
  p.ptype = e.ptype;
  p.label = std::string(index_->text(e.label));
  if (e.flags & kHasMin) p.min = e.min;
  if (e.flags & kHasMax) p.max = e.max;
  p.unit = std::string(index_->text(e.unit));
  p.options.reserve(e.options_count);
  for (std::uint32_t i = 0; i < e.options_count; ++i)
    p.options.emplace_back(index_->text(index_->options_[e.options_first + i]));
  if (e.flags & kHasValue) p.value = e.value;
  p.piano = (e.flags & kPiano) != 0;
  p.toggle = (e.flags & kToggle) != 0;
  p.empty = (e.flags & kEmpty) != 0;
  p.exact = (e.flags & kExact) != 0;
  p.guess = (e.flags & kGuess) != 0;
  if (e.flags & kHasId) p.id = e.id;
  if (e.flags & kHasWatch) p.watch = e.watch;
  p.secondary = (e.flags & kSecondary) != 0;
  return p;
}

std::size_t ParamIndex::probe(const Table& t, std::string_view key, std::uint32_t hash) const {
  const std::size_t mask = t.size - 1;
  const Slot* slots = slots_.data() + t.first;
  std::size_t i = hash & mask;
  while (true) {
    const Slot& s = slots[i];
    if (s.pos == 0) return i;
    if (s.hash == hash && text(entries_[s.pos - 1].address) == key) return i;
    i = (i + 1) & mask;
  }
}

namespace {
// Where the fourth "/" of `key` stands, or its size when it has fewer.
std::size_t fourth_slash(std::string_view key) {
  std::size_t slashes = 0, fourth = key.size();
  scan_slashes(key, [&](std::size_t at) {
    if (++slashes < 4) return false;
    fourth = at;
    return true;
  });
  return fourth;
}
}  // namespace

std::uint64_t ParamIndex::hash(std::string_view key) {
  // The first three pieces pick the table: the text before the fourth "/".
  const std::size_t prefix = fourth_slash(key);
  // The table needs no full hash of the prefix: its length and its first and last eight bytes
  // tell the prefixes of a composition apart (their numbers stand at the end), mixed once.
  std::uint64_t first = 0, last = 0;
  if (prefix > 0) std::memcpy(&first, key.data(), std::min<std::size_t>(prefix, 8));
  if (prefix > 8) std::memcpy(&last, key.data() + prefix - 8, 8);
  std::uint64_t t = (first ^ std::rotl(last, 29) ^ prefix) * 0x9E3779B97F4A7C15ull;
  t ^= t >> 32;
  t *= 0xFF51AFD7ED558CCDull;
  t ^= t >> 29;
  return (t & 0xFFFFFFFF00000000ull) | text_hash(key);
}

namespace {
std::size_t table_of(std::uint64_t hash, std::size_t tables) { return (hash >> 32) & (tables - 1); }
}  // namespace

ParamIndex::Place ParamIndex::place(std::string_view key, std::uint64_t hash) const {
  Place at;
  at.hash = hash;
  const Table& t = tables_[table_of(hash, tables_.size())];
  if (t.size == 0) return at;
  at.slot = probe(t, key, static_cast<std::uint32_t>(hash));
  if (const std::uint32_t pos = slots_[t.first + at.slot].pos) at.pos = pos - 1;
  return at;
}

bool ParamIndex::secondary_at(std::size_t pos) const { return (entries_[pos].flags & kSecondary) != 0; }

std::optional<Param> ParamIndex::find(std::string_view key) const {
  const Place at = place(key);
  if (!at.pos) return std::nullopt;
  return Ref(this, *at.pos).param();
}

bool ParamIndex::contains(std::string_view key) const { return place(key).pos.has_value(); }

void ParamIndex::grow(Table& t, std::size_t slots) {
  const std::size_t first = slots_.size();
  slots_.resize(first + slots);  // free slots (pos 0)
  // The slots keep the keys' hashes: moving them to the new run reads no key.
  const std::size_t mask = slots - 1;
  for (std::size_t j = t.first; j < t.first + t.size; ++j) {
    const Slot s = slots_[j];
    if (s.pos == 0) continue;
    std::size_t i = s.hash & mask;
    while (slots_[first + i].pos != 0) i = (i + 1) & mask;
    slots_[first + i] = s;
  }
  t.first = first;
  t.size = slots;
}

void ParamIndex::store(const Place& at, std::string_view key, const Param& p) {
  if (at.pos) {
    // The same key: its stored text is kept.
    entries_[*at.pos] = make_entry(p, entries_[*at.pos].address);
    return;
  }
  Table& t = tables_[table_of(at.hash, tables_.size())];
  const auto hash = static_cast<std::uint32_t>(at.hash);
  std::size_t slot = at.slot;
  if ((t.used + 1) * 2 > t.size) {
    grow(t, t.size == 0 ? 16 : t.size * 2);
    slot = probe(t, key, hash);
  }
  if (entries_.size() >= std::numeric_limits<std::uint32_t>::max() - 1)
    throw std::length_error("parameter index too large");
  entries_.push_back(make_entry(p, add_text(key)));
  slots_[t.first + slot].hash = hash;
  slots_[t.first + slot].pos = static_cast<std::uint32_t>(entries_.size());
  ++t.used;
}

void ParamIndex::put(const Param& p) { store(place(p.address), p.address, p); }

void ParamIndex::reserve(std::size_t entries, std::size_t chars, std::size_t options) {
  entries_.reserve(entries);
  chars_.reserve(chars);
  options_.reserve(options);
  // Before the first store the number of tables may still change: one per kEntriesPerTable
  // entries reserved, within the bounds.
  if (empty()) {
    std::size_t tables = kMinTables;
    while (tables < kMaxTables && tables * kEntriesPerTable < entries) tables *= 2;
    if (tables > tables_.size()) tables_.resize(tables);
  }
  // The tables are written whole, so each starts small: room for its share of a quarter of the
  // entries reserved (a generous guess, usually twice the real count). They double as they
  // fill, moving only their own slots, which are in cache.
  std::size_t slots = 16;
  while (slots < entries / tables_.size() / 2) slots *= 2;
  // The first runs, and room for the tables to grow to four times the entries reserved (what
  // reserve_under and the doublings usually take) before the slots are moved.
  slots_.reserve(slots_.size() + tables_.size() * slots + 4 * entries);
  for (Table& t : tables_)
    if (t.used == 0 && t.size < slots) grow(t, slots);
}

void ParamIndex::reserve_under(std::string_view prefix, std::size_t entries) {
  Table& t = tables_[table_of(hash(prefix), tables_.size())];
  // At most half full, as when it grows one store at a time.
  const std::size_t wanted = std::bit_ceil(std::max<std::size_t>(16, (t.used + entries) * 2));
  if (wanted > t.size) grow(t, wanted);
}

void ParamIndex::prefetch(std::uint64_t hash) const {
  const Table& t = tables_[table_of(hash, tables_.size())];
  if (t.size > 0) __builtin_prefetch(&slots_[t.first + (static_cast<std::uint32_t>(hash) & (t.size - 1))]);
}

}  // namespace tamrix::resparam
