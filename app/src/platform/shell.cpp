/*
 * Builds what passes from the program to the page. Each reply carries a kind and fills only the
 * member that kind uses, while events are wrapped in one JSON object whose name is escaped on the
 * way in.
 */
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

std::string event_text_raw(std::string_view name, std::string_view payload_text) {
  std::string out;
  tamrix::json::ObjectWriter w(out);
  tamrix::json::write_string(w.key("event"), name);
  // The text is appended without being parsed, so it must be one complete JSON value or the whole
  // event becomes unreadable.
  w.key("payload") += payload_text;
  w.close();
  return out;
}

void Shell::emit_text(std::string_view name, std::string_view payload_text) {
  auto payload = tamrix::json::parse(payload_text);
  if (payload) emit(name, *payload);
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
