/*
 * Reads the recorder's datagrams into ClkReport or Welcome and writes the hello and press texts
 * that go the other way. The small readers return nothing for a missing or wrongly typed key, so
 * the defaults given in read_clk and read_welcome apply. A press passes through make_press_report,
 * which derives its frame, and then press_datagram, which splits its key into channel and note.
 */
#include "link/datagrams.hpp"

#include <cmath>
#include <cstdlib>

#include "documents/midi_key.hpp"
#include "json/json.hpp"

namespace tamrix::link {

namespace {

// The result points into the object and is valid only while that object lives unchanged.
const json::Value* member(const json::Value& object, std::string_view key) {
  auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

std::optional<double> number(const json::Value& object, std::string_view key) {
  const json::Value* v = member(object, key);
  if (v == nullptr || !v->is_number()) return std::nullopt;
  return v->get<double>();
}

std::optional<std::string> text(const json::Value& object, std::string_view key) {
  const json::Value* v = member(object, key);
  if (v == nullptr || !v->is_string()) return std::nullopt;
  return v->get<std::string>();
}

// A JSON number written without sign, fraction or exponent (the reader holds those, and only
// those, as unsigned integers).
std::optional<std::uint64_t> whole(const json::Value& object, std::string_view key) {
  const json::Value* v = member(object, key);
  if (v == nullptr || !v->is_number_unsigned()) return std::nullopt;
  return v->get<std::uint64_t>();
}

// ms, folder and sv stay optional, so an absent value can be told from 0 or an empty text. The
// other fields fall back to fixed values.
ClkReport read_clk(const json::Value& v) {
  ClkReport r;
  r.pos = number(v, "pos").value_or(0.0);
  r.fps = number(v, "fps").value_or(30.0);
  if (const json::Value* run = member(v, "run"); run != nullptr && run->is_boolean())
    r.run = run->get<bool>();
  r.folder = text(v, "folder");
  r.src = text(v, "src").value_or("clock");
  r.ms = number(v, "ms");
  r.age_ms = number(v, "age").value_or(0.0);
  r.sv = whole(v, "sv");
  return r;
}

Welcome read_welcome(const json::Value& v) {
  Welcome w;
  // A missing, negative or fractional port becomes 0. The mask keeps the low 16 bits, so 65616
  // becomes 80.
  w.http = static_cast<std::uint16_t>(whole(v, "http").value_or(0) & 0xFFFFu);
  w.ver = text(v, "ver").value_or("");
  w.sv = whole(v, "sv");
  return w;
}

}  // namespace

// One character that is not a digit rejects the whole value, so "80a" gives the default port,
// while "+8000" gives 8000.
std::uint16_t tc_port_from(const char* raw) {
  if (raw == nullptr) return default_tc_port;
  std::string_view value(raw);
  if (!value.empty() && value.front() == '+') value.remove_prefix(1);
  if (value.empty()) return default_tc_port;
  unsigned port = 0;
  for (char c : value) {
    if (c < '0' || c > '9') return default_tc_port;
    port = port * 10 + static_cast<unsigned>(c - '0');
    // Tested after each digit, so port never passes 655359 before the return and cannot overflow
    // however long the text is.
    if (port > 65535) return default_tc_port;
  }
  return static_cast<std::uint16_t>(port);
}

std::uint16_t tc_port() { return tc_port_from(std::getenv("TAMRIX_TC_PORT")); }

std::string hello_text(std::string_view version) {
  std::string out = R"({"app":"Tamrix","t":"hello","ver":)";
  json::write_string(out, version);
  out += '}';
  return out;
}

std::optional<RecorderDatagram> parse_recorder_datagram(std::string_view bytes) {
  auto parsed = json::parse(bytes);
  if (!parsed || !parsed->is_object()) return std::nullopt;
  const std::optional<std::string> kind = text(*parsed, "t");
  // A missing "t" compares unequal to both names and falls through to nothing.
  if (kind == "clk") return read_clk(*parsed);
  if (kind == "welcome") return read_welcome(*parsed);
  return std::nullopt;
}

PressReport make_press_report(std::string key, double pos, bool on, std::uint8_t vel) {
  PressReport r{std::move(key), pos, 0, on, vel};
  // An infinite or NaN position keeps frame 0 while pos itself is stored as given.
  if (std::isfinite(pos)) {
    const double rounded = std::round(pos);  // halves away from zero
    // 2.5 gives 3 and -7.0 gives 0. The upper bound lies just below the largest int64, because
    // converting a double outside that range is undefined.
    r.frame = rounded <= 0.0 ? 0 : rounded >= 9.2e18 ? INT64_MAX : static_cast<std::int64_t>(rounded);
  }
  return r;
}

std::optional<std::string> press_datagram(const PressReport& report) {
  // The key is parsed before anything is written, so a bad key yields no partial text.
  const std::optional<MidiKey> key = parse_midi_key(report.key);
  if (!key) return std::nullopt;
  std::string out;
  json::ObjectWriter w(out);
  json::write_u64(w.key("ch"), key->channel);
  json::write_i64(w.key("frame"), report.frame);
  json::write_string(w.key("k"), report.on ? "on" : "off");
  json::write_u64(w.key("n"), key->note);
  json::write_f64(w.key("pos"), report.pos);  // null when not finite
  json::write_string(w.key("t"), "press");
  json::write_u64(w.key("v"), report.vel);
  w.close();
  return out;
}

}  // namespace tamrix::link
