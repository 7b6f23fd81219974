/*
 * Words the refusal for an absent capability once, as plain text, and wraps that same text in an
 * object for commands that answer with JSON.
 */
#include "commands/bodies.hpp"

namespace tamrix::commands {

std::string unavailable_text(std::string_view capability) {
  std::string text(capability);
  text += " is not available in this build";
  return text;
}

json::Value unavailable_reply(std::string_view capability) {
  json::Value v = json::Value::object();
  v["error"] = unavailable_text(capability);
  v["ok"] = false;
  return v;
}

}  // namespace tamrix::commands
