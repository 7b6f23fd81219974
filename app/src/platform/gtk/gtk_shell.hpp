#pragma once
// The desktop window on Linux: a GTK 3 application with one window "main" holding a
// WebKitGTK view. The page is served from the embedded files under tamrix://localhost/,
// reaches the program through the injected bridge object window.__TAMRIX_BRIDGE__ and
// gets the program's events pushed into it. Every GTK call runs on the thread that
// calls `run`; the Shell operations may be called from any thread.
#include <atomic>
#include <expected>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <utility>

#include "platform/gtk/embedded_files.hpp"
#include "platform/shell.hpp"

namespace tamrix::platform {

// A page call: command name, payload, and the responder of its one reply.
using CallHandler = std::function<void(std::string name, Payload payload, Responder respond)>;

struct GtkShellOptions {
  std::span<const EmbeddedFile> files;
  CallHandler on_call;
  // Once, on the main thread, right after the window was made and its page requested.
  std::function<void()> on_ready;
  // After every page load that finished (tests wait for it).
  std::function<void()> on_page_loaded;
  // Lets WebKitWebDriver drive the window (tests only).
  bool automation = false;
};

// The window's fixed identity and sizes.
inline constexpr const char* window_title = "Tamrix";
inline constexpr int window_width = 1480;
inline constexpr int window_height = 920;
inline constexpr int window_min_width = 880;
inline constexpr int window_min_height = 560;
inline constexpr const char* page_origin = "tamrix://localhost/";

// The injected bridge script (page side of the command channel and events).
std::string_view bridge_script();

// The paths of the file URIs of a drop ("file:///a%20b" gives "/a b"); other URIs are left out.
std::vector<std::string> dropped_paths(std::span<const std::string> uris);

class GtkShell final : public Shell {
 public:
  // Opens the display. An error names why no window can be made (no display).
  static std::expected<std::shared_ptr<GtkShell>, std::string> create(GtkShellOptions options);
  ~GtkShell() override;

  void emit(std::string_view name, const nlohmann::json& payload) override;
  bool request_exit(int status) override;
  void bring_forward() override;

  // Runs the event loop until the application ends (exit request, window closed,
  // SIGINT or SIGTERM); gives the exit status. Call once, on the main thread.
  int run();

  // ---- Test support; main thread only, while `run` runs. ----
  // Runs `body` as an async function in the page; `done` gets its result as JSON text.
  void run_script(const std::string& body, std::function<void(std::expected<std::string, std::string>)> done);
  // Writes the visible part of the page as a PNG file.
  void snapshot_png(const std::string& path, std::function<void(bool)> done);
  // The window's size in logical pixels.
  std::pair<int, int> window_size() const;
  // Closes the window as the user does (the application then ends).
  void close_window();
  // Asks the window for a size (the minimum still applies).
  void resize_window(int width, int height);

  struct State;

 private:
  explicit GtkShell(std::shared_ptr<State> state);
  std::shared_ptr<State> state_;
};

}  // namespace tamrix::platform
