#pragma once
// The datagrams of the recorder link: the program's "hello", "bye" and "press", and the
// recorder's "clk" and "welcome" read leniently (a key of the wrong kind counts as missing;
// nothing in a datagram is an error). Also the recorder's UDP port.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace tamrix::link {

inline constexpr std::uint16_t default_tc_port = 47404;

// The recorder's UDP port: TAMRIX_TC_PORT when it is decimal digits (one leading "+" allowed)
// of at most 65535, else 47404. Read anew at every call.
std::uint16_t tc_port();
// The same rule over a value of the variable (null: not set).
std::uint16_t tc_port_from(const char* value);

// {"app":"Tamrix","t":"hello","ver":<version>}
std::string hello_text(std::string_view version);
inline constexpr std::string_view bye_text = R"({"t":"bye"})";

// One clock report of the recorder.
struct ClkReport {
  double pos = 0.0;
  double fps = 30.0;
  bool run = false;
  std::optional<std::string> folder;
  std::string src = "clock";
  std::optional<double> ms;
  double age_ms = 0.0;
  std::optional<std::uint64_t> sv;  // none: the state version keeps its value
};

struct Welcome {
  std::uint16_t http = 0;  // the recorder's HTTP port; 0: unknown
  std::string ver;
  std::optional<std::uint64_t> sv;
};

using RecorderDatagram = std::variant<ClkReport, Welcome>;

// A "clk" or "welcome" datagram, or nothing for anything else (not JSON, not an object, another
// or no "t").
std::optional<RecorderDatagram> parse_recorder_datagram(std::string_view bytes);

// One press or release of a pad's MIDI key for the recorder.
struct PressReport {
  std::string key;   // "n:CH:NOTE"
  double pos = 0.0;  // plan units (recorder frames)
  std::int64_t frame = 0;
  bool on = true;
  std::uint8_t vel = 0;
};

// A report with its frame: `pos` rounded half away from zero, at least 0.
PressReport make_press_report(std::string key, double pos, bool on, std::uint8_t vel);

// {"ch","frame","k","n","pos","t":"press","v"} compact, or nothing when the key is not a MIDI
// key text.
std::optional<std::string> press_datagram(const PressReport& report);

}  // namespace tamrix::link
