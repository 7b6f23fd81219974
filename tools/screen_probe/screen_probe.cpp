// The screen probe of the key-to-screen road: it sends input through the X server's test extension
// (XTest), as a keyboard or mouse would, and times the first change of the screen's pixels in a
// rectangle after it. The screen is read with MIT-SHM grabs of the rectangle; the X server's damage
// reports on the root window tell when something was drawn there, so the probe grabs only when the
// rectangle may have changed (and every 100 ms besides, should a report be missed).
//
// One command a line on standard input, one JSON line of answer each (times in milliseconds):
//   window <title>                 the top-level window of that name: {id, x, y, w, h}, focused
//   move <x> <y>                   the pointer to (x, y) of the screen
//   rest <x> <y> <w> <h> <quiet> <limit>
//                                  waits until the rectangle has not changed for <quiet> ms:
//                                  {rested, ms}
//   measure <x> <y> <w> <h> <limit> <quiet> key <keysym> [<modifier keysym>...]
//   measure <x> <y> <w> <h> <limit> <quiet> click <x> <y>
//                                  grabs the rectangle, sends the key (modifiers held around it) or
//                                  the left button's press and release, then waits for the first
//                                  change: {lost, ms, pixels, changes, grabs, grabMsMax}. `ms` runs
//                                  from just before the input is sent to the damage report that led
//                                  to the grab showing the change (or that grab's start, when it was
//                                  a timed one); `changes` lists each later change until <quiet> ms
//                                  pass without one; `lost` when nothing changed within <limit> ms;
//                                  `t0Epoch` the input's time on the system clock (ms since 1970),
//                                  to set beside the page's own times, and `t0Steady` on the
//                                  monotonic clock, to set beside a trace of the system's.
//   snap <x> <y> <w> <h> <path>    writes the rectangle as a PPM picture (for checking a rectangle)
//   quit
// The first line written names the probe's own scheduling: it asks for a real-time policy, so that
// its own wake-ups add as little as they can to what it measures on a busy machine.
#include <poll.h>
#include <sched.h>
#include <sys/ipc.h>
#include <sys/shm.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <X11/extensions/XTest.h>
#include <X11/extensions/Xdamage.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iomanip>
#include <iostream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

double ms_between(Clock::time_point a, Clock::time_point b) {
  return std::chrono::duration<double, std::milli>(b - a).count();
}

std::string quoted(const std::string& s) {
  std::string out = "\"";
  for (char c : s) {
    if (c == '"' || c == '\\') out += '\\';
    if (static_cast<unsigned char>(c) < 0x20) continue;
    out += c;
  }
  return out + "\"";
}

void answer(const std::string& json) {
  std::cout << json << '\n';
  std::cout.flush();
}

void failure(const std::string& why) { answer("{\"ok\":false,\"error\":" + quoted(why) + "}"); }

// Windows may go away while the probe walks them: their errors are taken and counted, never fatal.
int x_errors = 0;
int on_x_error(Display*, XErrorEvent*) {
  ++x_errors;
  return 0;
}

struct Rect {
  int x = 0, y = 0, w = 0, h = 0;
  bool meets(int ox, int oy, int ow, int oh) const {
    return ox < x + w && x < ox + ow && oy < y + h && y < oy + oh;
  }
};

// One MIT-SHM segment the size of the screen, attached once: every grab reads into it, so the server
// maps no new memory for each one.
class Segment {
 public:
  explicit Segment(Display* d) : d_(d) {
    const int screen = DefaultScreen(d);
    const std::size_t bytes = 4u * static_cast<std::size_t>(DisplayWidth(d, screen)) *
                              static_cast<std::size_t>(DisplayHeight(d, screen));
    info_.shmid = shmget(IPC_PRIVATE, bytes, IPC_CREAT | 0600);
    if (info_.shmid < 0) return;
    info_.shmaddr = static_cast<char*>(shmat(info_.shmid, nullptr, 0));
    if (info_.shmaddr == reinterpret_cast<char*>(-1)) {
      info_.shmaddr = nullptr;
      shmctl(info_.shmid, IPC_RMID, nullptr);
      return;
    }
    info_.readOnly = False;
    attached_ = XShmAttach(d, &info_) != 0;
    XSync(d, False);
    // Marked for removal now: the segment goes when both sides have let go of it.
    shmctl(info_.shmid, IPC_RMID, nullptr);
  }
  ~Segment() {
    if (attached_) XShmDetach(d_, &info_);
    if (info_.shmaddr != nullptr) shmdt(info_.shmaddr);
  }
  Segment(const Segment&) = delete;
  Segment& operator=(const Segment&) = delete;

  bool ready() const { return attached_; }
  XShmSegmentInfo* info() { return &info_; }

 private:
  Display* d_;
  XShmSegmentInfo info_{};
  bool attached_ = false;
};

// An image of a rectangle of the root window, read into the segment.
class Grab {
 public:
  Grab(Display* d, Segment& segment, const Rect& r) : d_(d), r_(r) {
    const int screen = DefaultScreen(d);
    if (!segment.ready() || r.x < 0 || r.y < 0 || r.x + r.w > DisplayWidth(d, screen) ||
        r.y + r.h > DisplayHeight(d, screen))
      return;
    image_ = XShmCreateImage(d, DefaultVisual(d, screen), static_cast<unsigned>(DefaultDepth(d, screen)),
                             ZPixmap, segment.info()->shmaddr, segment.info(), static_cast<unsigned>(r.w),
                             static_cast<unsigned>(r.h));
  }
  ~Grab() {
    if (image_ != nullptr) {
      image_->data = nullptr;  // the segment's memory, not the image's own
      XDestroyImage(image_);
    }
  }
  Grab(const Grab&) = delete;
  Grab& operator=(const Grab&) = delete;

  bool ready() const { return image_ != nullptr; }

  // Reads the rectangle now; false when the server refused.
  bool take() {
    const int before = x_errors;
    const bool ok = XShmGetImage(d_, DefaultRootWindow(d_), image_, r_.x, r_.y, AllPlanes) != 0;
    return ok && x_errors == before;
  }

  // The rectangle's pixels as 0xRRGGBB (the 24-bit screens of Xvfb keep them in 32-bit words).
  std::vector<std::uint32_t> pixels() const {
    const auto w = static_cast<std::size_t>(r_.w);
    std::vector<std::uint32_t> out(w * static_cast<std::size_t>(r_.h));
    for (int y = 0; y < r_.h; ++y) {
      std::uint32_t* to = out.data() + static_cast<std::size_t>(y) * w;
      if (image_->bits_per_pixel == 32) {
        std::memcpy(to, image_->data + static_cast<std::ptrdiff_t>(y) * image_->bytes_per_line, 4 * w);
        for (std::size_t x = 0; x < w; ++x) to[x] &= 0xffffffu;
      } else {
        for (int x = 0; x < r_.w; ++x)
          to[x] = static_cast<std::uint32_t>(XGetPixel(image_, x, y)) & 0xffffffu;
      }
    }
    return out;
  }

  // How many pixels differ from `other` (same rectangle).
  std::size_t differing(const std::vector<std::uint32_t>& other) const {
    std::size_t n = 0;
    const int bpp = image_->bits_per_pixel;
    for (int y = 0; y < r_.h; ++y) {
      const char* row = image_->data + static_cast<std::ptrdiff_t>(y) * image_->bytes_per_line;
      const std::uint32_t* want = other.data() + static_cast<std::size_t>(y) * static_cast<std::size_t>(r_.w);
      if (bpp == 32) {
        for (int x = 0; x < r_.w; ++x) {
          std::uint32_t v = 0;
          std::memcpy(&v, row + 4 * x, 4);
          n += (v & 0xffffffu) != want[x];
        }
      } else {
        for (int x = 0; x < r_.w; ++x)
          n += (static_cast<std::uint32_t>(XGetPixel(image_, x, y)) & 0xffffffu) != want[x];
      }
    }
    return n;
  }

 private:
  Display* d_;
  Rect r_;
  XImage* image_ = nullptr;
};

class Probe {
 public:
  explicit Probe(Display* d) : d_(d), segment_(d) {
    int error_base = 0;
    has_damage_ = XDamageQueryExtension(d, &damage_event_, &error_base) != 0;
    if (has_damage_) XDamageCreate(d, DefaultRootWindow(d), XDamageReportRawRectangles);
    XSync(d, False);
  }

  bool has_damage() const { return has_damage_; }

  void window(const std::string& title) {
    Window root = DefaultRootWindow(d_), parent = 0, *children = nullptr;
    unsigned count = 0;
    Window found = 0;
    if (XQueryTree(d_, root, &root, &parent, &children, &count)) {
      for (unsigned i = count; i-- > 0 && found == 0;) {
        char* name = nullptr;
        if (XFetchName(d_, children[i], &name) && name != nullptr && title == name) {
          XWindowAttributes a{};
          if (XGetWindowAttributes(d_, children[i], &a) && a.map_state == IsViewable) found = children[i];
        }
        if (name != nullptr) XFree(name);
      }
      if (children != nullptr) XFree(children);
    }
    if (found == 0) return failure("no window named " + title);
    XWindowAttributes a{};
    int x = 0, y = 0;
    Window child = 0;
    if (!XGetWindowAttributes(d_, found, &a) || !XTranslateCoordinates(d_, found, root, 0, 0, &x, &y, &child))
      return failure("the window went away");
    XSetInputFocus(d_, found, RevertToParent, CurrentTime);
    XSync(d_, False);
    std::ostringstream o;
    o << "{\"ok\":true,\"id\":" << found << ",\"x\":" << x << ",\"y\":" << y << ",\"w\":" << a.width
      << ",\"h\":" << a.height << "}";
    answer(o.str());
  }

  void move(int x, int y) {
    XTestFakeMotionEvent(d_, -1, x, y, CurrentTime);
    XSync(d_, False);
    answer("{\"ok\":true}");
  }

  void rest(const Rect& r, double quiet_ms, double limit_ms) {
    Grab g(d_, segment_, r);
    if (!g.ready() || !g.take()) return failure("cannot grab the screen there");
    std::vector<std::uint32_t> last = g.pixels();
    const auto start = Clock::now();
    auto still_since = start;
    for (;;) {
      const auto now = Clock::now();
      if (ms_between(still_since, now) >= quiet_ms) break;
      if (ms_between(start, now) >= limit_ms) {
        answer("{\"ok\":true,\"rested\":false,\"ms\":" + std::to_string(ms_between(start, now)) + "}");
        return;
      }
      wait_for_damage(r, 100);
      if (!g.take()) return failure("cannot grab the screen");
      if (g.differing(last) != 0) {
        last = g.pixels();
        still_since = Clock::now();
      }
    }
    answer("{\"ok\":true,\"rested\":true,\"ms\":" + std::to_string(ms_between(start, Clock::now())) + "}");
  }

  struct Input {
    bool click = false;
    std::vector<KeyCode> held;  // modifiers, pressed in order and let go in reverse
    KeyCode key = 0;
    int x = 0, y = 0;
  };

  void measure(const Rect& r, double limit_ms, double quiet_ms, const Input& in) {
    Grab g(d_, segment_, r);
    if (!g.ready() || !g.take()) return failure("cannot grab the screen there");
    std::vector<std::uint32_t> reference = g.pixels();
    drain_damage(r);
    const auto t0 = Clock::now();
    const auto t0_wall = std::chrono::system_clock::now();
    send(in);
    int grabs = 0;
    double grab_ms_max = 0;
    double first = -1;
    std::size_t first_pixels = 0;
    std::vector<double> changes;
    auto last_change = t0;
    for (;;) {
      const auto now = Clock::now();
      if (first < 0 && ms_between(t0, now) >= limit_ms) break;
      if (first >= 0 && ms_between(last_change, now) >= quiet_ms) break;
      if (first >= 0 && ms_between(t0, now) >= limit_ms + quiet_ms) break;
      // The moment the rectangle may have changed: the damage report's arrival, else the timed grab's start.
      const auto reported = wait_for_damage(r, 100);
      const auto grab_start = Clock::now();
      if (!g.take()) return failure("cannot grab the screen");
      ++grabs;
      grab_ms_max = std::max(grab_ms_max, ms_between(grab_start, Clock::now()));
      const std::size_t n = g.differing(reference);
      if (n == 0) continue;
      const auto at = reported.value_or(grab_start);
      if (first < 0) {
        first = ms_between(t0, at);
        first_pixels = n;
      } else {
        changes.push_back(ms_between(t0, at));
      }
      reference = g.pixels();
      last_change = at;
    }
    std::ostringstream o;
    o << std::fixed << std::setprecision(2) << "{\"ok\":true,\"lost\":" << (first < 0 ? "true" : "false")
      << ",\"ms\":" << (first < 0 ? -1 : first) << ",\"pixels\":" << first_pixels << ",\"changes\":[";
    for (std::size_t i = 0; i < changes.size(); ++i) o << (i ? "," : "") << changes[i];
    o << "],\"grabs\":" << grabs << ",\"grabMsMax\":" << grab_ms_max
      << ",\"t0Epoch\":" << std::chrono::duration<double, std::milli>(t0_wall.time_since_epoch()).count()
      << ",\"t0Steady\":" << std::chrono::duration<double, std::milli>(t0.time_since_epoch()).count() << "}";
    answer(o.str());
  }

  void snap(const Rect& r, const std::string& path) {
    Grab g(d_, segment_, r);
    if (!g.ready() || !g.take()) return failure("cannot grab the screen there");
    std::ofstream out(path, std::ios::binary);
    out << "P6\n" << r.w << ' ' << r.h << "\n255\n";
    for (std::uint32_t p : g.pixels()) {
      const char rgb[3] = {static_cast<char>((p >> 16) & 0xff), static_cast<char>((p >> 8) & 0xff),
                           static_cast<char>(p & 0xff)};
      out.write(rgb, 3);
    }
    if (!out) return failure("cannot write " + path);
    answer("{\"ok\":true}");
  }

 private:
  void send(const Input& in) {
    if (in.click) {
      XTestFakeMotionEvent(d_, -1, in.x, in.y, CurrentTime);
      XTestFakeButtonEvent(d_, 1, True, CurrentTime);
      XTestFakeButtonEvent(d_, 1, False, CurrentTime);
    } else {
      for (KeyCode k : in.held) XTestFakeKeyEvent(d_, k, True, CurrentTime);
      XTestFakeKeyEvent(d_, in.key, True, CurrentTime);
      XTestFakeKeyEvent(d_, in.key, False, CurrentTime);
      for (auto k = in.held.rbegin(); k != in.held.rend(); ++k) XTestFakeKeyEvent(d_, *k, False, CurrentTime);
    }
    XFlush(d_);
  }

  // Drops the damage reports already queued (what was drawn before the input).
  void drain_damage(const Rect&) {
    XSync(d_, False);
    while (XPending(d_) > 0) {
      XEvent e;
      XNextEvent(d_, &e);
    }
  }

  // Waits up to `timeout_ms` for a damage report that meets `r`; the time the first one arrived.
  std::optional<Clock::time_point> wait_for_damage(const Rect& r, int timeout_ms) {
    const auto end = Clock::now() + std::chrono::milliseconds(timeout_ms);
    for (;;) {
      while (XPending(d_) > 0) {
        XEvent e;
        XNextEvent(d_, &e);
        if (!has_damage_ || e.type != damage_event_ + XDamageNotify) continue;
        const auto* n = reinterpret_cast<const XDamageNotifyEvent*>(&e);
        if (r.meets(n->area.x, n->area.y, n->area.width, n->area.height)) return Clock::now();
      }
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count();
      if (left <= 0) return std::nullopt;
      pollfd p{ConnectionNumber(d_), POLLIN, 0};
      (void)::poll(&p, 1, static_cast<int>(left));
      if (p.revents & POLLIN) {
        // Reads what the connection holds into the queue.
        XEventsQueued(d_, QueuedAfterReading);
      }
    }
  }

  Display* d_;
  Segment segment_;
  bool has_damage_ = false;
  int damage_event_ = 0;
};

bool read_rect(std::istringstream& in, Rect& r) {
  return static_cast<bool>(in >> r.x >> r.y >> r.w >> r.h) && r.w > 0 && r.h > 0;
}

}  // namespace

int main() {
  XSetErrorHandler(on_x_error);
  Display* d = XOpenDisplay(nullptr);
  if (d == nullptr) {
    failure("cannot open the display");
    return 1;
  }
  int event_base = 0, error_base = 0, major = 0, minor = 0;
  if (!XTestQueryExtension(d, &event_base, &error_base, &major, &minor)) {
    failure("the X server has no XTest");
    return 1;
  }
  if (!XShmQueryExtension(d)) {
    failure("the X server has no MIT-SHM");
    return 1;
  }
  sched_param param{};
  param.sched_priority = 20;
  const bool real_time = sched_setscheduler(0, SCHED_FIFO, &param) == 0;
  Probe probe(d);
  answer(std::string("{\"ok\":true,\"realTime\":") + (real_time ? "true" : "false") +
         ",\"damage\":" + (probe.has_damage() ? "true" : "false") + "}");
  std::string line;
  while (std::getline(std::cin, line)) {
    std::istringstream in(line);
    std::string op;
    in >> op;
    if (op == "quit") {
      answer("{\"ok\":true}");
      break;
    }
    if (op == "window") {
      std::string title;
      std::getline(in >> std::ws, title);
      probe.window(title);
    } else if (op == "move") {
      int x = 0, y = 0;
      if (!(in >> x >> y))
        failure("move takes x and y");
      else
        probe.move(x, y);
    } else if (op == "rest") {
      Rect r;
      double quiet = 0, limit = 0;
      if (!read_rect(in, r) || !(in >> quiet >> limit))
        failure("rest takes a rectangle, a quiet time and a limit");
      else
        probe.rest(r, quiet, limit);
    } else if (op == "measure") {
      Rect r;
      double limit = 0, quiet = 0;
      std::string kind;
      if (!read_rect(in, r) || !(in >> limit >> quiet >> kind)) {
        failure("measure takes a rectangle, a limit, a quiet time and an input");
        continue;
      }
      Probe::Input input;
      bool good = true;
      if (kind == "click") {
        input.click = true;
        good = static_cast<bool>(in >> input.x >> input.y);
      } else if (kind == "key") {
        std::string name;
        good = static_cast<bool>(in >> name);
        const KeySym sym = good ? XStringToKeysym(name.c_str()) : NoSymbol;
        input.key = sym == NoSymbol ? 0 : XKeysymToKeycode(d, sym);
        while (in >> name) {
          const KeySym m = XStringToKeysym(name.c_str());
          const KeyCode code = m == NoSymbol ? 0 : XKeysymToKeycode(d, m);
          if (code == 0) good = false;
          input.held.push_back(code);
        }
        good = good && input.key != 0;
      } else {
        good = false;
      }
      if (!good)
        failure("unknown input: " + line);
      else
        probe.measure(r, limit, quiet, input);
    } else if (op == "snap") {
      Rect r;
      std::string path;
      if (!read_rect(in, r) || !(in >> path))
        failure("snap takes a rectangle and a path");
      else
        probe.snap(r, path);
    } else {
      failure("unknown command: " + op);
    }
  }
  XCloseDisplay(d);
  return 0;
}
