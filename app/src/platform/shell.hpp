#pragma once
// The desktop shell as the rest of the program sees it: one call channel from the
// page (a command name, a payload, one reply), named events to the page, and the
// few window and application operations the program asks for. The GTK window
// implements it; a headless implementation serves tests and the test driver.
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "json/json.hpp"

namespace tamrix::platform {

// What a page call carries: normally a JSON value (an object of named arguments),
// or raw bytes.
struct Payload : std::variant<nlohmann::json, std::vector<std::uint8_t>> {
  using variant::variant;
  using variant::operator=;

  // For a value read from text, the integers of that text beyond 64 bits (the value holds them
  // as floats), so that an integer argument given one is refused as out of range.
  json::BigIntegers big_integers;
};

// One reply to one call.
struct Reply {
  enum class Kind {
    json,     // `text` holds compact JSON text
    bytes,    // `bytes` is delivered to the page as a byte buffer
    failure,  // the page's call is rejected with `text`
  };
  Kind kind = Kind::json;
  std::string text;
  std::vector<std::uint8_t> bytes;

  // The value written as compact JSON text with its keys in byte order.
  static Reply json(const nlohmann::json& value);
  static Reply raw(std::vector<std::uint8_t> bytes);
  static Reply failure(std::string text);
};

// The compact JSON text of one event as a channel carries it:
// {"event":name,"payload":payload}, written like every reply.
std::string event_text(std::string_view name, const nlohmann::json& payload);
// The same with the payload given as compact JSON text, written as is.
std::string event_text_raw(std::string_view name, std::string_view payload_text);

// Takes the one reply of a call. May be called from any thread; the shell carries
// the reply to the page on its own thread.
using Responder = std::function<void(Reply)>;

// The operations of the shell that the program uses. Every operation may be
// called from any thread unless it says otherwise; failures are the shell's to
// swallow (an event that cannot be delivered is dropped).
//
// Operations still to come with the window: native menus on the page's request,
// message and file dialogs, file drops; they are added here when their callers exist.
class Shell {
 public:
  virtual ~Shell() = default;

  // Sends the event `name` with `payload` to the page.
  virtual void emit(std::string_view name, const nlohmann::json& payload) = 0;

  // Sends an event whose payload is already compact JSON text, for payloads whose objects keep
  // their keys in an order of their own. By default the text is read back and sent with `emit`
  // (keys then in byte order); a text that does not read is dropped.
  virtual void emit_text(std::string_view name, std::string_view payload_text);

  // Asks the event loop to end with `status` once the current work is done.
  // False when the request cannot reach the loop.
  virtual bool request_exit(int status) = 0;

  // Brings the window "main" forward: unminimize, show, take the focus.
  virtual void bring_forward() = 0;
};

}  // namespace tamrix::platform
