#include "platform/gtk/gtk_shell.hpp"

#include <glib-unix.h>
#include <gtk/gtk.h>
#include <libsoup/soup.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <map>
#include <mutex>
#include <string_view>
#include <vector>

#include "json/json.hpp"
#include "platform/folders.hpp"
#include "platform/session_bus.hpp"

namespace tamrix::platform {

namespace {

constexpr std::string_view reply_prefix = "/__reply/";

// Runs `fn` on the GTK main loop, from any thread.
void on_main(std::function<void()> fn) {
  auto* heap = new std::function<void()>(std::move(fn));
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer p) -> gboolean {
        auto* f = static_cast<std::function<void()>*>(p);
        try {
          (*f)();
        } catch (...) {
          // A failing step loses itself only.
        }
        return G_SOURCE_REMOVE;
      },
      heap, [](gpointer p) { delete static_cast<std::function<void()>*>(p); });
}

std::string json_text(const nlohmann::json& v) { return tamrix::json::dump(v); }

// One page call's reply handle and the script context of its message, both held until the
// reply has gone. WebKit and JavaScriptCore objects are touched on the main loop only: the
// last holder may let go on a worker thread, so the release is carried to the main loop.
class PendingReply {
 public:
  static std::shared_ptr<PendingReply> hold(WebKitScriptMessageReply* reply, JSCContext* context) {
    auto* pending = new PendingReply(webkit_script_message_reply_ref(reply),
                                     context ? static_cast<JSCContext*>(g_object_ref(context)) : nullptr);
    return std::shared_ptr<PendingReply>(pending, [](PendingReply* p) { on_main([p] { delete p; }); });
  }

  PendingReply(const PendingReply&) = delete;
  PendingReply& operator=(const PendingReply&) = delete;

  ~PendingReply() {
    // A call that got no reply is rejected rather than left to WebKit's own undefined.
    if (!sent_) webkit_script_message_reply_return_error_message(reply_, "the call got no reply");
    webkit_script_message_reply_unref(reply_);
    if (context_ != nullptr) g_object_unref(context_);
  }

  // Main thread. Sends `text` as the call's string reply; only the first call sends.
  void send(const std::string& text) {
    if (sent_) return;
    sent_ = true;
    if (context_ == nullptr) {
      webkit_script_message_reply_return_error_message(reply_, "the call lost its page");
      return;
    }
    JSCValue* value = jsc_value_new_string(context_, text.c_str());
    webkit_script_message_reply_return_value(reply_, value);
    g_object_unref(value);
  }

 private:
  PendingReply(WebKitScriptMessageReply* reply, JSCContext* context) : reply_(reply), context_(context) {}

  WebKitScriptMessageReply* reply_;
  JSCContext* context_;
  bool sent_ = false;
};

// The 32 x 32 window icon: a dark rounded square with a red dot, drawn once.
GdkPixbuf* make_icon() {
  static std::vector<guchar> pixels = [] {
    std::vector<guchar> px(32 * 32 * 4);
    for (int y = 0; y < 32; ++y) {
      for (int x = 0; x < 32; ++x) {
        guchar* p = &px[static_cast<std::size_t>((y * 32 + x) * 4)];
        const int cx = std::min(x, 31 - x), cy = std::min(y, 31 - y);
        const bool corner = cx < 5 && cy < 5 && (5 - cx) * (5 - cx) + (5 - cy) * (5 - cy) > 25;
        const int dx = x - 16, dy = y - 16;
        const bool dot = dx * dx + dy * dy <= 64;
        p[0] = dot ? 230 : 24;
        p[1] = dot ? 40 : 24;
        p[2] = dot ? 60 : 30;
        p[3] = corner ? 0 : 255;
      }
    }
    return px;
  }();
  return gdk_pixbuf_new_from_data(pixels.data(), GDK_COLORSPACE_RGB, TRUE, 8, 32, 32, 32 * 4, nullptr,
                                  nullptr);
}

/** Whether GL here can only be Mesa's software rasterizer: no GPU render node, or software asked for. */
bool software_gl_only() {
  const char* forced = g_getenv("LIBGL_ALWAYS_SOFTWARE");
  if (forced != nullptr && *forced != '\0' && std::string_view(forced) != "0") return true;
  std::error_code ec;
  for (std::filesystem::directory_iterator it("/dev/dri", ec), end; !ec && it != end; it.increment(ec)) {
    if (it->path().filename().string().starts_with("renderD")) return false;
  }
  return true;
}

/**
 * Lets the web view's compositor redraw only the parts of the window that changed. WebKit tracks what
 * each frame changes but by default composes and hands over the whole window every frame: while a song
 * plays, the moving markers made every frame a full redraw of the window, which without a GPU cost the
 * software rasterizer about one and a half cores. Looked up by name, as the feature's flag is not in
 * every WebKit; where it is missing the view works as before.
 */
void compose_only_what_changed(WebKitSettings* settings) {
  WebKitFeatureList* all = webkit_settings_get_all_features();
  for (gsize i = 0; i < webkit_feature_list_get_length(all); ++i) {
    WebKitFeature* feature = webkit_feature_list_get(all, i);
    const std::string_view id = webkit_feature_get_identifier(feature);
    // The compositor can only use what the page's layers report as changed.
    if (id == "PropagateDamagingInformation" || id == "UseDamagingInformationForCompositing")
      webkit_settings_set_feature_enabled(settings, feature, TRUE);
  }
  webkit_feature_list_unref(all);
}

}  // namespace

struct GtkShell::State : std::enable_shared_from_this<State> {
  GtkShellOptions options;
  GtkApplication* app = nullptr;
  WebKitWebContext* context = nullptr;
  GtkWidget* window = nullptr;
  WebKitWebView* view = nullptr;
  std::atomic<int> exit_status{0};
  bool page_loaded = false;
  bool ready_done = false;
  bool closed = false;  // the window is gone: nothing more goes to the page
  gint64 last_reload_us = 0;
  // One message for the page: an event, a resize or a drop, with its payload as JSON text.
  struct Delivery {
    std::string kind;
    std::string name;
    std::string payload_json;
  };
  std::vector<Delivery> pending_deliveries;  // events before the first page load
  int last_width = 0;
  int last_height = 0;
  std::optional<std::filesystem::path> last_dialog_folder;  // of the last answered file dialog

  std::mutex bytes_lock;
  std::map<std::string, std::vector<std::uint8_t>> reply_bytes;  // one-shot byte replies
  std::uint64_t next_reply = 0;

  // Main thread: hands a delivery to the page, or keeps it for the first load. Every delivery
  // runs the same small function with the message as its arguments: the page compiles it once
  // and reads the payload as JSON data, where a script of its own for each message (the payload
  // inlined as code) was compiled anew each time.
  void deliver(Delivery d) {
    if (closed) return;
    if (view == nullptr || !page_loaded) {
      pending_deliveries.push_back(std::move(d));
      return;
    }
    GVariantDict args;
    g_variant_dict_init(&args, nullptr);
    g_variant_dict_insert(&args, "k", "s", d.kind.c_str());
    g_variant_dict_insert(&args, "n", "s", d.name.c_str());
    g_variant_dict_insert(&args, "p", "s", d.payload_json.c_str());
    webkit_web_view_call_async_javascript_function(
        view, kDeliverBody, -1, g_variant_dict_end(&args), nullptr, nullptr, nullptr,
        +[](GObject* source, GAsyncResult* result, gpointer) {
          GError* error = nullptr;
          JSCValue* value =
              webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, &error);
          if (value != nullptr) g_object_unref(value);
          if (error != nullptr) g_error_free(error);  // a page that is gone or reloading loses it
        },
        nullptr);
  }

  static constexpr const char* kDeliverBody =
      "const f = window.__TAMRIX_DELIVER__; if (f) f(k, n, JSON.parse(p));";

  static Delivery delivery(std::string_view kind, std::string_view name, std::string payload_json) {
    return {std::string(kind), std::string(name), std::move(payload_json)};
  }

  std::string envelope(const Reply& reply) {
    switch (reply.kind) {
      case Reply::Kind::json:
        return "{\"k\":\"j\",\"v\":" + reply.text + "}";
      case Reply::Kind::bytes: {
        std::lock_guard hold(bytes_lock);
        const std::string id = std::to_string(++next_reply) + "-" + std::to_string(g_random_int());
        reply_bytes[id] = reply.bytes;
        return "{\"k\":\"b\",\"u\":" +
               json_text(std::string(page_origin) + std::string(reply_prefix.substr(1)) + id) + "}";
      }
      case Reply::Kind::failure:
        break;
    }
    return "{\"k\":\"f\",\"e\":" + json_text(reply.text) + "}";
  }

  // ---- The scheme ----
  void serve(WebKitURISchemeRequest* request) {
    std::string path =
        webkit_uri_scheme_request_get_path(request) ? webkit_uri_scheme_request_get_path(request) : "/";
    const char* uri = webkit_uri_scheme_request_get_uri(request);
    std::vector<std::uint8_t> body;
    std::string mime = "text/plain; charset=utf-8";
    int status = 200;
    const bool ours = uri != nullptr && std::string_view(uri).starts_with(page_origin);
    if (ours && path.starts_with(reply_prefix)) {
      std::lock_guard hold(bytes_lock);
      auto it = reply_bytes.find(path.substr(reply_prefix.size()));
      if (it != reply_bytes.end()) {
        body = std::move(it->second);
        reply_bytes.erase(it);
        mime = "application/octet-stream";
      } else {
        status = 404;
      }
    } else if (ours) {
      if (path == "/" || path.empty()) path = "/index.html";
      const EmbeddedFile* file = find_embedded(options.files, path);
      if (file == nullptr) {
        status = 404;
      } else if (auto bytes = embedded_bytes(*file)) {
        body = std::move(*bytes);
        mime = file->mime;
      } else {
        status = 500;
        const std::string& e = bytes.error();
        body.assign(e.begin(), e.end());
      }
    } else {
      status = 404;
    }
    if (status == 404) {
      constexpr std::string_view text = "not found";
      body.assign(text.begin(), text.end());
    }
    const gsize size = body.size();
    // The stream reads the body where it lies (a song's preview is megabytes): the bytes object
    // takes the vector and frees it when the engine has read it.
    auto* owned = new std::vector<std::uint8_t>(std::move(body));
    GBytes* gbytes = g_bytes_new_with_free_func(
        owned->data(), size, +[](gpointer v) { delete static_cast<std::vector<std::uint8_t>*>(v); }, owned);
    GInputStream* stream = g_memory_input_stream_new_from_bytes(gbytes);
    g_bytes_unref(gbytes);
    WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(size));
    g_object_unref(stream);
    webkit_uri_scheme_response_set_status(response, static_cast<guint>(status),
                                          status == 200   ? "OK"
                                          : status == 404 ? "Not Found"
                                                          : "Internal Server Error");
    webkit_uri_scheme_response_set_content_type(response, mime.c_str());
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_replace(headers, "Content-Type", mime.c_str());
    soup_message_headers_replace(headers, "Content-Length", std::to_string(size).c_str());
    soup_message_headers_replace(headers, "Cache-Control", "no-store");
    webkit_uri_scheme_response_set_http_headers(response, headers);  // takes the headers
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
  }

  // ---- Calls of the page ----
  // A responder that carries the reply back to the main loop, whatever thread gives it. The
  // reply value is made in the script context of the message it answers. Values made in a
  // context of the shell's own (a second JavaScriptCore virtual machine in this process, with
  // its own table of shared strings) corrupted WebKit's heap inside the reply call: with many
  // replies in flight the process aborted in WebKit's allocator ("pas panic ... Alloc bit not
  // set") or in its string table within a minute or two.
  Responder responder(WebKitScriptMessageReply* reply, JSCContext* message_context) {
    std::shared_ptr<PendingReply> pending = PendingReply::hold(reply, message_context);
    auto once = std::make_shared<std::atomic<bool>>(false);
    return [self = shared_from_this(), pending, once](Reply r) {
      if (once->exchange(true)) return;
      std::string text = self->envelope(r);
      on_main([pending, text = std::move(text)] { pending->send(text); });
    };
  }

  void on_message(JSCValue* value, WebKitScriptMessageReply* reply) {
    Responder respond = responder(reply, jsc_value_get_context(value));
    char* raw = jsc_value_to_string(value);
    tamrix::json::BigIntegers big_integers;
    auto message = tamrix::json::parse(raw ? std::string_view(raw) : std::string_view(), big_integers);
    g_free(raw);
    if (!message || !message->is_object()) {
      respond(Reply::failure("the bridge sent a message the shell cannot read"));
      return;
    }
    const nlohmann::json& m = *message;
    const std::string op = m.value("op", "");
    if (op == "invoke") {
      const std::string name =
          m.contains("name") && m["name"].is_string() ? m["name"].get<std::string>() : "";
      Payload args = m.contains("args") ? m["args"] : nlohmann::json::object();
      args.big_integers = big_integers.member("args");
      if (!options.on_call) {
        respond(Reply::failure("Command " + name + " not found"));
        return;
      }
      options.on_call(name, std::move(args), std::move(respond));
    } else if (op == "dialog") {
      open_dialog(m.value("kind", ""), m.contains("options") ? m["options"] : nlohmann::json::object(),
                  std::move(respond));
    } else if (op == "view") {
      view_request(m, respond);
    } else if (op == "menu") {
      // Native menus are a Mac affair; on Linux the page's request is taken and ignored.
      respond(Reply::json(nullptr));
    } else {
      respond(Reply::failure("unknown bridge request"));
    }
  }

  void view_request(const nlohmann::json& m, const Responder& respond) {
    const std::string what = m.value("what", "");
    const int scale = window ? gtk_widget_get_scale_factor(window) : 1;
    if (what == "innerSize") {
      int w = 0, h = 0;
      if (window) gtk_window_get_size(GTK_WINDOW(window), &w, &h);
      respond(Reply::json({{"width", w * scale}, {"height", h * scale}}));
    } else if (what == "scaleFactor") {
      respond(Reply::json(scale));
    } else if (what == "setZoom") {
      const double factor = m.contains("factor") && m["factor"].is_number() ? m["factor"].get<double>() : 1.0;
      if (view && factor > 0.0) webkit_web_view_set_zoom_level(view, factor);
      respond(Reply::json(nullptr));
    } else {
      respond(Reply::failure("unknown view request"));
    }
  }

  void open_dialog(const std::string& kind, const nlohmann::json& opts, Responder respond) {
    const bool save = kind == "save";
    if (!save && kind != "open") {
      respond(Reply::failure("unknown dialog kind"));
      return;
    }
    const std::string title = opts.value("title", save ? "Save" : "Open");
    GtkFileChooserNative* chooser = gtk_file_chooser_native_new(
        title.c_str(), GTK_WINDOW(window), save ? GTK_FILE_CHOOSER_ACTION_SAVE : GTK_FILE_CHOOSER_ACTION_OPEN,
        nullptr, nullptr);
    GtkFileChooser* fc = GTK_FILE_CHOOSER(chooser);
    const bool multiple = !save && opts.value("multiple", false);
    gtk_file_chooser_set_select_multiple(fc, multiple);
    if (save) gtk_file_chooser_set_do_overwrite_confirmation(fc, TRUE);
    const std::string named = opts.contains("defaultPath") && opts["defaultPath"].is_string()
                                  ? opts["defaultPath"].get<std::string>()
                                  : "";
    // Without a folder of the page's own the dialog would open in the working directory.
    if (!g_path_is_absolute(named.c_str())) {
      const char* home = g_get_home_dir();
      const auto folder =
          dialog_start_folder(last_dialog_folder, documents_folder(),
                              home ? std::optional<std::filesystem::path>(home) : std::nullopt);
      if (folder) gtk_file_chooser_set_current_folder(fc, folder->c_str());
    }
    if (!named.empty()) {
      const std::string& p = named;
      if (save) {
        gchar* dir = g_path_get_dirname(p.c_str());
        gchar* base = g_path_get_basename(p.c_str());
        if (g_path_is_absolute(p.c_str())) gtk_file_chooser_set_current_folder(fc, dir);
        gtk_file_chooser_set_current_name(fc, base);
        g_free(dir);
        g_free(base);
      } else if (g_file_test(p.c_str(), G_FILE_TEST_IS_DIR)) {
        gtk_file_chooser_set_current_folder(fc, p.c_str());
      } else {
        gtk_file_chooser_set_filename(fc, p.c_str());
      }
    }
    if (opts.contains("filters") && opts["filters"].is_array()) {
      for (const auto& f : opts["filters"]) {
        if (!f.is_object()) continue;
        GtkFileFilter* filter = gtk_file_filter_new();
        gtk_file_filter_set_name(filter, f.value("name", "").c_str());
        if (f.contains("extensions") && f["extensions"].is_array()) {
          for (const auto& e : f["extensions"]) {
            if (e.is_string()) gtk_file_filter_add_pattern(filter, ("*." + e.get<std::string>()).c_str());
          }
        }
        gtk_file_chooser_add_filter(fc, filter);
      }
    }
    struct Carried {
      Responder respond;
      std::weak_ptr<State> state;
    };
    auto* carried = new Carried{std::move(respond), weak_from_this()};
    g_object_set_data_full(G_OBJECT(chooser), "tamrix-multiple", GINT_TO_POINTER(multiple), nullptr);
    g_signal_connect(
        chooser, "response", G_CALLBACK(+[](GtkNativeDialog* d, gint response, gpointer data) {
          auto* c = static_cast<Carried*>(data);
          GtkFileChooser* chooser_ = GTK_FILE_CHOOSER(d);
          const bool many = GPOINTER_TO_INT(g_object_get_data(G_OBJECT(d), "tamrix-multiple")) != 0;
          nlohmann::json result = nullptr;
          if (response == GTK_RESPONSE_ACCEPT) {
            GSList* names = gtk_file_chooser_get_filenames(chooser_);
            nlohmann::json list = nlohmann::json::array();
            for (GSList* n = names; n != nullptr; n = n->next) {
              list.push_back(static_cast<char*>(n->data));
              g_free(n->data);
            }
            g_slist_free(names);
            if (!list.empty()) {
              if (auto st = c->state.lock())
                st->last_dialog_folder = std::filesystem::path(list[0].get<std::string>()).parent_path();
            }
            if (many) {
              result = std::move(list);
            } else if (!list.empty()) {
              result = list[0];
            }
          }
          c->respond(Reply::json(result));
          delete c;
          g_object_unref(d);
        }),
        carried);
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(chooser));
  }

  // ---- The window ----
  void reload_soon() {
    constexpr gint64 spacing_us = 10 * G_USEC_PER_SEC;
    const gint64 now = g_get_monotonic_time();
    const gint64 wait_us = last_reload_us == 0 ? 0 : std::max<gint64>(0, last_reload_us + spacing_us - now);
    last_reload_us = now + wait_us;
    g_timeout_add_full(
        G_PRIORITY_DEFAULT, static_cast<guint>(wait_us / 1000),
        [](gpointer p) -> gboolean {
          State& s = **static_cast<std::shared_ptr<State>*>(p);
          if (s.view != nullptr && !s.closed && !s.page_loaded) {
            s.pending_deliveries.clear();
            webkit_web_view_reload(s.view);
          }
          return G_SOURCE_REMOVE;
        },
        new std::shared_ptr<State>(shared_from_this()),
        [](gpointer p) { delete static_cast<std::shared_ptr<State>*>(p); });
  }

  void build_window() {
    closed = false;
    window = gtk_application_window_new(app);
    gtk_window_set_title(GTK_WINDOW(window), window_title);
    gtk_window_set_default_size(GTK_WINDOW(window), window_width, window_height);
    GdkGeometry hints{};
    hints.min_width = window_min_width;
    hints.min_height = window_min_height;
    gtk_window_set_geometry_hints(GTK_WINDOW(window), nullptr, &hints, GDK_HINT_MIN_SIZE);
    GdkPixbuf* icon = make_icon();
    gtk_window_set_icon(GTK_WINDOW(window), icon);
    g_object_unref(icon);

    WebKitUserContentManager* content = webkit_user_content_manager_new();
    WebKitUserScript* script =
        webkit_user_script_new(std::string(bridge_script()).c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(content, script);
    webkit_user_script_unref(script);
    webkit_user_content_manager_register_script_message_handler_with_reply(content, "tamrix", nullptr);
    g_signal_connect(content, "script-message-with-reply-received::tamrix",
                     G_CALLBACK(+[](WebKitUserContentManager*, JSCValue* value,
                                    WebKitScriptMessageReply* reply, gpointer self) -> gboolean {
                       static_cast<State*>(self)->on_message(value, reply);
                       return TRUE;
                     }),
                     this);

    view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager",
                                        content, "is-controlled-by-automation", options.automation, nullptr));
    g_object_unref(content);
    // The timeline's canvases are drawn on the processor, as the rest of the page already is. The
    // web process's crashes under load were an assertion in the GPU resource cache (on its main
    // and its compositor thread), which only GPU-drawn canvases still used; on a machine without a
    // GPU that drawing also went through the software GL rasterizer, which made the window's
    // busiest use (zoom, scroll, resize, language switches) about a tenth slower.
    webkit_settings_set_enable_2d_canvas_acceleration(webkit_web_view_get_settings(view), FALSE);
    compose_only_what_changed(webkit_web_view_get_settings(view));
    g_signal_connect(
        view, "decide-policy",
        G_CALLBACK(+[](WebKitWebView*, WebKitPolicyDecision* d, WebKitPolicyDecisionType type,
                       gpointer) -> gboolean {
          if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
          if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
            webkit_policy_decision_ignore(d);
            return TRUE;
          }
          WebKitNavigationAction* action =
              webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(d));
          const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
          if (uri == nullptr || !std::string_view(uri).starts_with(page_origin)) {
            webkit_policy_decision_ignore(d);
            return TRUE;
          }
          return FALSE;
        }),
        nullptr);
    g_signal_connect(view, "load-changed",
                     G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer self) {
                       if (event != WEBKIT_LOAD_FINISHED) return;
                       auto* s = static_cast<State*>(self);
                       s->page_loaded = true;
                       for (Delivery& queued : std::exchange(s->pending_deliveries, {}))
                         s->deliver(std::move(queued));
                       if (s->options.on_page_loaded) s->options.on_page_loaded();
                     }),
                     this);
    g_signal_connect(view, "drag-data-received",
                     G_CALLBACK(+[](GtkWidget*, GdkDragContext*, gint, gint, GtkSelectionData* data, guint,
                                    guint, gpointer self) {
                       gchar** uris = gtk_selection_data_get_uris(data);
                       if (uris == nullptr) return;
                       std::vector<std::string> list;
                       for (gchar** u = uris; *u != nullptr; ++u) list.emplace_back(*u);
                       g_strfreev(uris);
                       const std::vector<std::string> paths = dropped_paths(list);
                       if (!paths.empty())
                         static_cast<State*>(self)->deliver(delivery("drop", "", json_text(paths)));
                     }),
                     this);
    g_signal_connect(
        window, "configure-event", G_CALLBACK(+[](GtkWidget* w, GdkEvent*, gpointer self) -> gboolean {
          auto* s = static_cast<State*>(self);
          int width = 0;
          int height = 0;
          gtk_window_get_size(GTK_WINDOW(w), &width, &height);
          const int scale = gtk_widget_get_scale_factor(w);
          if (width != s->last_width || height != s->last_height) {
            s->last_width = width;
            s->last_height = height;
            s->deliver(
                delivery("resize", "", json_text({{"width", width * scale}, {"height", height * scale}})));
          }
          return FALSE;
        }),
        this);
    // A close the page's side asks for (an automation closing the window) goes the way of the
    // window's close button, so the run ends in order as for any other quit.
    g_signal_connect(view, "close",
                     G_CALLBACK(+[](WebKitWebView*, gpointer w) { gtk_window_close(GTK_WINDOW(w)); }),
                     window);
    // The page's web process died (a crash, or its memory limit): the page is loaded again
    // so the window does not stay blank for the rest of the show; at most once in 10 s, so a
    // page that dies at once does not spin.
    g_signal_connect(view, "web-process-terminated",
                     G_CALLBACK(+[](WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer self) {
                       auto* s = static_cast<State*>(self);
                       s->page_loaded = false;
                       if (reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API || s->closed) return;
                       std::fprintf(stderr,
                                    "[Tamrix] the page's web process ended (%s); loading the page again\n",
                                    reason == WEBKIT_WEB_PROCESS_CRASHED ? "crashed" : "memory limit");
                       s->reload_soon();
                     }),
                     this);
    // Once the window is destroyed its view is too: later events and replies must not reach
    // either through the pointers kept here.
    g_signal_connect(window, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer self) {
                       auto* s = static_cast<State*>(self);
                       s->closed = true;
                       s->page_loaded = false;
                       s->window = nullptr;
                       s->view = nullptr;
                       s->pending_deliveries.clear();
                     }),
                     this);
    gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
    gtk_widget_show_all(window);
    webkit_web_view_load_uri(view, (std::string(page_origin) + "index.html").c_str());
  }

  void activate() {
    if (window != nullptr) {
      gtk_window_present(GTK_WINDOW(window));
      return;
    }
    build_window();
    if (!ready_done) {
      ready_done = true;
      if (options.on_ready) options.on_ready();
    }
  }
};

std::vector<std::string> dropped_paths(std::span<const std::string> uris) {
  std::vector<std::string> out;
  for (const std::string& uri : uris) {
    gchar* path = g_filename_from_uri(uri.c_str(), nullptr, nullptr);
    if (path == nullptr) continue;
    out.emplace_back(path);
    g_free(path);
  }
  return out;
}

std::expected<std::shared_ptr<GtkShell>, std::string> GtkShell::create(GtkShellOptions options) {
  // Before GTK reads any settings: without a session bus, GSettings keeps them in memory instead of
  // asking the absent bus for each file dialog (and printing its warnings to the terminal).
  keep_settings_in_memory_without_session_bus();
  if (!gtk_init_check(nullptr, nullptr)) {
    const char* display = g_getenv("DISPLAY");
    return std::unexpected(std::string("cannot open the display") +
                           (display ? std::string(" ") + display : std::string(" (DISPLAY is not set)")));
  }
  auto state = std::make_shared<State>();
  state->options = std::move(options);
  state->app = gtk_application_new("com.zenduhq.tmx", G_APPLICATION_NON_UNIQUE);
  // WebKit paints the page through GL by default. Where GL is the software rasterizer, that emulates a
  // GPU on the processor at several times the cost of WebKit's own processor painting: every edit and
  // every frame of the playing timeline waits on it. There the page is painted on the processor (a
  // value the user set is kept).
  if (software_gl_only()) g_setenv("WEBKIT_SKIA_ENABLE_CPU_RENDERING", "1", FALSE);
  // The page's script heap is collected sooner than JavaScriptCore does by default. Its default lets a
  // heap grow to about three times what survived the last collection, and what survives includes the
  // open song's audio buffers (about 40 MB in all). While a song plays the page makes about 25 MB of
  // short-lived objects a minute, so the web process grew by some 80 MB between collections, which
  // came only every few minutes (a saw tooth of up to 460 MiB). Set to a quarter, the heap is collected
  // once it has grown by about a quarter (from about 40 to 50 MB), every 20 s or so while a song plays,
  // at no processor cost the load road can see. The web process inherits this environment; a value the
  // user set is kept.
  g_setenv("JSC_heapGrowthMaxIncrease", "0.25", FALSE);
  state->context = webkit_web_context_new();
  webkit_web_context_register_uri_scheme(
      state->context, "tamrix",
      +[](WebKitURISchemeRequest* request, gpointer self) { static_cast<State*>(self)->serve(request); },
      state.get(), nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(state->context);
  webkit_security_manager_register_uri_scheme_as_secure(security, "tamrix");
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, "tamrix");
  if (state->options.automation) {
    webkit_web_context_set_automation_allowed(state->context, TRUE);
    g_signal_connect(state->context, "automation-started",
                     G_CALLBACK(+[](WebKitWebContext*, WebKitAutomationSession* session, gpointer self) {
                       g_signal_connect(
                           session, "create-web-view",
                           G_CALLBACK(+[](WebKitAutomationSession*, gpointer s) -> WebKitWebView* {
                             return static_cast<State*>(s)->view;
                           }),
                           self);
                     }),
                     state.get());
  }
  g_signal_connect(state->app, "activate",
                   G_CALLBACK(+[](GtkApplication*, gpointer self) { static_cast<State*>(self)->activate(); }),
                   state.get());
  return std::shared_ptr<GtkShell>(new GtkShell(std::move(state)));
}

GtkShell::GtkShell(std::shared_ptr<State> state) : state_(std::move(state)) {}

GtkShell::~GtkShell() {
  if (state_->app) g_object_unref(state_->app);
}

void GtkShell::emit(std::string_view name, const nlohmann::json& payload) {
  State::Delivery message = State::delivery("event", name, json_text(payload));
  auto state = state_;
  on_main([state, message = std::move(message)]() mutable { state->deliver(std::move(message)); });
}

bool GtkShell::request_exit(int status) {
  state_->exit_status.store(status);
  // The loop ends a moment later, so replies already given (quit_app's own null among
  // them) still reach the page.
  auto state = state_;
  on_main([state] {
    g_timeout_add_full(
        G_PRIORITY_LOW, 100,
        [](gpointer p) -> gboolean {
          g_application_quit(G_APPLICATION((*static_cast<std::shared_ptr<State>*>(p))->app));
          return G_SOURCE_REMOVE;
        },
        new std::shared_ptr<State>(state),
        [](gpointer p) { delete static_cast<std::shared_ptr<State>*>(p); });
  });
  return true;
}

void GtkShell::bring_forward() {
  auto state = state_;
  on_main([state] {
    if (state->window == nullptr) return;
    gtk_window_deiconify(GTK_WINDOW(state->window));
    gtk_widget_show(state->window);
    gtk_window_present(GTK_WINDOW(state->window));
  });
}

int GtkShell::run() {
  // The signals are turned into a quit on the main loop (GLib watches them through a
  // pipe), so the orderly end runs as for any other quit.
  auto quit_on_signal = +[](gpointer self) -> gboolean {
    auto* s = static_cast<State*>(self);
    s->exit_status.store(0);
    g_application_quit(G_APPLICATION(s->app));
    return G_SOURCE_CONTINUE;
  };
  const guint sigint = g_unix_signal_add(SIGINT, quit_on_signal, state_.get());
  const guint sigterm = g_unix_signal_add(SIGTERM, quit_on_signal, state_.get());
  const int loop_status = g_application_run(G_APPLICATION(state_->app), 0, nullptr);
  g_source_remove(sigint);
  g_source_remove(sigterm);
  return loop_status != 0 ? loop_status : state_->exit_status.load();
}

void GtkShell::run_script(const std::string& body,
                          std::function<void(std::expected<std::string, std::string>)> done) {
  if (state_->view == nullptr) {
    done(std::unexpected(std::string("the window is gone")));
    return;
  }
  auto* carried = new std::function<void(std::expected<std::string, std::string>)>(std::move(done));
  webkit_web_view_call_async_javascript_function(
      state_->view, body.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
      +[](GObject* source, GAsyncResult* result, gpointer data) {
        auto* cb = static_cast<std::function<void(std::expected<std::string, std::string>)>*>(data);
        GError* error = nullptr;
        JSCValue* value =
            webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, &error);
        if (value == nullptr) {
          std::string message = error ? error->message : "script failed";
          if (error) g_error_free(error);
          (*cb)(std::unexpected(std::move(message)));
        } else {
          char* text = jsc_value_to_json(value, 0);
          (*cb)(std::string(text ? text : "null"));
          g_free(text);
          g_object_unref(value);
        }
        delete cb;
      },
      carried);
}

void GtkShell::snapshot_png(const std::string& path, std::function<void(bool)> done) {
  struct Job {
    std::string path;
    std::function<void(bool)> done;
  };
  if (state_->view == nullptr) {
    done(false);
    return;
  }
  webkit_web_view_get_snapshot(
      state_->view, WEBKIT_SNAPSHOT_REGION_VISIBLE, WEBKIT_SNAPSHOT_OPTIONS_NONE, nullptr,
      +[](GObject* source, GAsyncResult* result, gpointer data) {
        auto* job = static_cast<Job*>(data);
        cairo_surface_t* surface =
            webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(source), result, nullptr);
        bool ok = false;
        if (surface != nullptr) {
          ok = cairo_surface_write_to_png(surface, job->path.c_str()) == CAIRO_STATUS_SUCCESS;
          cairo_surface_destroy(surface);
        }
        job->done(ok);
        delete job;
      },
      new Job{path, std::move(done)});
}

std::pair<int, int> GtkShell::window_size() const {
  int w = 0, h = 0;
  if (state_->window) gtk_window_get_size(GTK_WINDOW(state_->window), &w, &h);
  return {w, h};
}

void GtkShell::close_window() {
  if (state_->window) gtk_window_close(GTK_WINDOW(state_->window));
}

void GtkShell::resize_window(int width, int height) {
  if (state_->window) gtk_window_resize(GTK_WINDOW(state_->window), width, height);
}

}  // namespace tamrix::platform
