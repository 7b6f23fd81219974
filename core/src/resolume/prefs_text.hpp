#pragma once
// Resolume's preferences as read from its "osc.xml" and "server.xml".
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace tamrix::resolume {

struct OscInPrefs {
  bool on = false;
  std::uint16_t port = 0;
  bool operator==(const OscInPrefs&) const = default;
};

struct OscOutPrefs {
  bool on = false;
  std::string host;
  std::uint16_t port = 0;
  bool operator==(const OscOutPrefs&) const = default;
};

struct WebPrefs {
  bool on = false;
  std::uint16_t port = 0;
  bool operator==(const WebPrefs&) const = default;
};

struct ResolumePrefs {
  std::string app;      // last component of the chosen folder
  std::string version;  // "major.minor.micro", empty when unknown
  std::optional<OscInPrefs> oscIn;
  std::optional<OscOutPrefs> oscOut;
  std::optional<WebPrefs> web;
  bool operator==(const ResolumePrefs&) const = default;
};

// Everything but `app`, from the texts of osc.xml and server.xml (either
// may be empty when its file is missing or unreadable).
ResolumePrefs parse_resolume_prefs(std::string_view osc_xml, std::string_view server_xml);

// {"app", "oscIn", "oscOut", "version", "web"}; absent parts are null.
nlohmann::json resolume_prefs_to_value(const ResolumePrefs& prefs);

}  // namespace tamrix::resolume
