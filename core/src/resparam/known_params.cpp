#include "resparam/known_params.hpp"

#include <memory>
#include <mutex>
#include <shared_mutex>

namespace tamrix::resparam {

namespace {

struct KnownSlot {
  std::shared_mutex lock;
  std::shared_ptr<const KnownMap> table;  // null: empty
};

KnownSlot& slot() {
  static KnownSlot s;
  return s;
}

}  // namespace

void set_known(KnownMap map) {
  std::shared_ptr<const KnownMap> fresh;
  if (!map.empty()) fresh = std::make_shared<const KnownMap>(std::move(map));
  std::shared_ptr<const KnownMap> old;
  {
    std::unique_lock guard(slot().lock);
    old = std::exchange(slot().table, std::move(fresh));
  }
  // `old` is freed here (unless a snapshot still holds it), outside the lock, so readers wait
  // only for the swap.
}

std::optional<KnownParam> known_lookup(const KnownMap* table, std::string_view address) {
  if (table == nullptr) return std::nullopt;
  // Reuses one buffer per thread for the key: the table's keys are std::string.
  thread_local std::string key;
  key.assign(address);
  auto it = table->find(key);
  if (it == table->end()) return std::nullopt;
  return it->second;
}

std::optional<KnownParam> known_lookup(std::string_view address) {
  std::shared_lock guard(slot().lock);
  return known_lookup(slot().table.get(), address);
}

std::shared_ptr<const KnownMap> known_snapshot() {
  std::shared_lock guard(slot().lock);
  return slot().table;
}

std::size_t known_count() {
  std::shared_lock guard(slot().lock);
  return slot().table ? slot().table->size() : 0;
}

}  // namespace tamrix::resparam
