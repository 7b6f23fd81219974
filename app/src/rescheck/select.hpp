#pragma once
// The options of a check run and the choice of what it tests: every parameter of the open
// composition that can be pressed and read back (one of each kind unless "--all"), sorted into
// the groups that are tested in parallel, one at a time, or only sent.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "rescheck/report.hpp"
#include "resolume/composition.hpp"
#include "resparam/param.hpp"

namespace tamrix::rescheck {

struct CheckOptions {
  std::string report_path;  // empty: the default path is chosen by the caller
  bool all = false;
  bool yes = false;
  std::optional<std::string> only;  // ASCII lower-case
  std::uint32_t hold_ms = 300;
  std::uint32_t workers = 4;
  std::string host = "127.0.0.1";
  std::optional<std::uint16_t> rest;  // none: from Resolume's preferences, else 8080
  std::optional<std::uint16_t> osc;   // none: from Resolume's preferences, else 7000
};

// Reads the arguments that follow "--resolume-check". Never fails: values that are not
// numbers or lie outside their range take the defaults and limits.
CheckOptions parse_check_options(const std::vector<std::string>& args);

// 0 value parameters (in parallel), 1 clip connects, 2 other events, 3 column connects,
// 4 deck selection and navigation.
struct CheckItem {
  std::uint64_t order = 0;
  resparam::Param param;
  bool clip_connect = false;
  std::uint64_t layer = 0;
  std::uint64_t clip = 0;
  std::string address;
  std::optional<std::string> prepare_address;  // a layer clear: the clip connected first
  std::int64_t id = 0;                         // the parameter read back
  double expected_held = 1.0;
  double expected_released = 1.0;
  std::uint8_t group = 0;
};

struct Selection {
  std::vector<CheckItem> items;  // sorted by group, then address; order = position
  std::vector<SendOnlyItem> send_only;
};

// The key shared by parameters of one kind (the same parameter on another layer, clip, column,
// group or deck, or another instance of one effect).
std::string kind_key(std::string_view address, const resparam::Param& param);

// The group of an event parameter; none for a layer clear, which is placed on its own.
std::optional<std::uint8_t> event_group(std::string_view address);

Selection select_items(const resolume::Composition& composition, const CheckOptions& options);

}  // namespace tamrix::rescheck
