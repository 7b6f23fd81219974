#pragma once
// The process-wide table of parameters known from Resolume's shortcut
// files: lower-case OSC address -> type and number of choices. Writers
// replace the table whole; readers copy one entry out under a shared lock.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "resparam/param.hpp"

namespace tamrix::resparam {

struct KnownParam {
  PType ptype = PType::unknown;
  std::int32_t numChoices = 0;
  bool operator==(const KnownParam&) const = default;
};

using KnownMap = std::unordered_map<std::string, KnownParam>;

// Installs `map` as the new table (an empty map empties it).
void set_known(KnownMap map);

// A copy of the entry for exactly this address, if any.
std::optional<KnownParam> known_lookup(std::string_view address);

// The installed table as it is now (null when empty). It stays valid and unchanged while held,
// whatever set_known installs meanwhile: a caller with many lookups takes the lock once.
std::shared_ptr<const KnownMap> known_snapshot();

// The entry for exactly this address in `table` (which may be null), if any.
std::optional<KnownParam> known_lookup(const KnownMap* table, std::string_view address);

// Number of addresses in the installed table.
std::size_t known_count();

}  // namespace tamrix::resparam
