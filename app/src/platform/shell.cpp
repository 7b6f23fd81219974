#include "platform/shell.hpp"

#include "json/json.hpp"

namespace tamrix::platform {

Reply Reply::json(const nlohmann::json& value) {
  Reply r;
  r.kind = Kind::json;
  r.text = tamrix::json::dump(value);
  return r;
}

std::string event_text(std::string_view name, const nlohmann::json& payload) {
  std::string out;
  tamrix::json::ObjectWriter w(out);
  tamrix::json::write_string(w.key("event"), name);
  tamrix::json::write_value(w.key("payload"), payload);
  w.close();
  return out;
}

Reply Reply::raw(std::vector<std::uint8_t> bytes) {
  Reply r;
  r.kind = Kind::bytes;
  r.bytes = std::move(bytes);
  return r;
}

Reply Reply::failure(std::string text) {
  Reply r;
  r.kind = Kind::failure;
  r.text = std::move(text);
  return r;
}

}  // namespace tamrix::platform
