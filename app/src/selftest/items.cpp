// The self-test's items but MIDI and the stems: each runs the program's own part on input it
// made and checks what the part gives back.
#include "selftest/items.hpp"

#include <arpa/inet.h>
#include <lo/lo.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "analysis/analyze.hpp"
#include "documents/default_pads.hpp"
#include "engine/records.hpp"
#include "json/json.hpp"
#include "link/datagrams.hpp"
#include "link/link_socket.hpp"
#include "osc/osc.hpp"
#include "platform/private_folder.hpp"
#include "platform/threads.hpp"
#include "platform/udp_socket.hpp"
#include "resolume/composition.hpp"
#include "rules/presses.hpp"
#include "show/show_clock.hpp"
#include "storage/atomic_write.hpp"
#include "storage/files.hpp"
#include "version/version.hpp"
#include "analysis_job/analyze_options.hpp"

namespace tamrix::selftest {

namespace {

using Clock = std::chrono::steady_clock;

// Cuts toward zero, so 1.9 ms is reported as 1; whole_us and its microseconds do the same.
std::int64_t whole_ms(Clock::duration d) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(d).count();
}
std::int64_t whole_us(Clock::duration d) {
  return std::chrono::duration_cast<std::chrono::microseconds>(d).count();
}
double seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

std::string os_error_text(int err) { return storage::io_error_text(storage::IoError::from_errno(err)); }

// A UDP socket of this item on 127.0.0.1, at a port the system chose, that waits at most
// `wait` for a datagram.
class LocalUdp {
 public:
  // Port 0 lets the system pick a free port, which is then read back so that the sender can be
  // told where to send. Each step that fails ends with the system's text for it.
  static std::expected<LocalUdp, std::string> open(std::chrono::milliseconds wait) {
    auto socket = platform::UdpSocket::open(platform::UdpAddress::loopback, 0);
    if (!socket) return std::unexpected(os_error_text(socket.error()));
    // A port of 0 is the only sign of a failed look-up, so errno is cleared first; otherwise the
    // text could be that of an older error.
    errno = 0;
    const std::uint16_t port = socket->port();
    if (port == 0) return std::unexpected(os_error_text(errno));
    if (const int err = socket->set_receive_timeout(wait); err != 0)
      return std::unexpected(os_error_text(err));
    return LocalUdp(std::move(*socket), port);
  }

  std::uint16_t port() const { return port_; }

  // One datagram of at most `max` bytes; a time-out is an error.
  std::expected<std::string, std::string> receive(std::size_t max) const {
    // The buffer is made at full size to give the system room to write, then cut to the bytes that
    // came. A datagram of no bytes is a result, an empty string, and not an error.
    std::string buffer(max, '\0');
    for (;;) {
      const ssize_t n = socket_.receive(std::span<char>(buffer));
      if (n >= 0) {
        buffer.resize(static_cast<std::size_t>(n));
        return buffer;
      }
      // A signal that interrupts the wait says nothing about the datagram, so the call is made
      // again.
      if (errno == EINTR) continue;
      // Both names are tested because POSIX lets them be different numbers; either one means that
      // the wait ran out.
      if (errno == EAGAIN || errno == EWOULDBLOCK)
        return std::unexpected(std::string("timed out waiting for a datagram"));
      return std::unexpected(os_error_text(errno));
    }
  }

 private:
  // Private, so that an object comes only from open() and holds an open socket with a port other
  // than 0.
  LocalUdp(platform::UdpSocket socket, std::uint16_t port) : socket_(std::move(socket)), port_(port) {}
  platform::UdpSocket socket_;
  std::uint16_t port_ = 0;
};

constexpr auto receive_wait = std::chrono::milliseconds(2000);

// Words for the result code that liblo sets when it cannot read a packet; a code not listed keeps
// its number in the text.
std::string liblo_error_text(int code) {
  switch (code) {
    case LO_ESIZE:
      return "invalid OSC packet size";
    case LO_EINVALIDPATH:
      return "invalid OSC address";
    case LO_EINVALIDTYPE:
      return "invalid OSC type tag";
    case LO_EBADTYPE:
      return "unknown OSC argument type";
    case LO_EINVALIDARG:
      return "invalid OSC argument";
    case LO_ETERM:
      return "OSC string without its terminator";
    case LO_EPAD:
      return "invalid OSC padding";
    case LO_EINVALIDBUND:
      return "invalid OSC bundle";
    case LO_EALLOC:
      return "out of memory reading an OSC packet";
    default:
      return "not an OSC message (error " + std::to_string(code) + ")";
  }
}

// "<address> <type tags> <arguments...>" for a packet that was not the one sent.
std::string render_message(lo_message m, std::string_view address) {
  std::string out(address);
  // liblo gives the tags without their leading comma, so the comma is added here and types[i]
  // belongs to argv[i]. The message of osc_out_item reads "/composition/layers/1/clips/2/connect
  // ,i 1".
  const char* types = lo_message_get_types(m);
  lo_arg** argv = lo_message_get_argv(m);
  out += " ,";
  out += types;
  for (int i = 0; types[i] != '\0'; ++i) {
    out += ' ';
    switch (types[i]) {
      case LO_INT32:
        out += std::to_string(argv[i]->i);
        break;
      case LO_INT64:
        out += std::to_string(argv[i]->h);
        break;
      case LO_FLOAT:
        out += json::format_f32(argv[i]->f);
        break;
      case LO_DOUBLE:
        out += json::format_f64(argv[i]->d);
        break;
      case LO_STRING:
      case LO_SYMBOL:
        // The characters lie in the message itself, starting at the field s, so its address serves
        // as a C string.
        out += quoted_text(&argv[i]->s);
        break;
      // True and false carry no argument bytes: the tag is the value, and argv[i] is not read.
      case LO_TRUE:
        out += "true";
        break;
      case LO_FALSE:
        out += "false";
        break;
      default:
        // Holds the place of an argument of another type, so the values still line up with the
        // tags.
        out += '?';
        break;
    }
  }
  return out;
}

// The first pad of the standard set whose rule takes the given source.
const Pad* first_pad_with(const std::vector<Pad>& pads, RuleSource source) {
  // The result points into `pads` and is good only while that vector lives unchanged; null when no
  // pad matches.
  const auto it = std::ranges::find_if(pads, [source](const Pad& p) { return p.rule.source == source; });
  return it == pads.end() ? nullptr : &*it;
}

}  // namespace

// On failure `audio` stays as it was, empty in run_selftest, and analysis_item then fails with
// "nothing decoded".
ItemResult decode_item(const std::vector<std::uint8_t>& wav, std::optional<decode::MonoAudio>& audio) {
  const auto start = Clock::now();
  // The decoder gets a copy of its own, and making that copy is part of the measured time.
  auto decoded = decode::decode_bytes(std::vector<std::uint8_t>(wav), "wav");
  const auto elapsed = Clock::now() - start;
  if (!decoded) return std::unexpected(decoded.error());
  // Worked out before the move below takes the samples away. The test track gives 1,323,000 /
  // 44,100 = 30.0 s.
  const double length = static_cast<double>(decoded->samples.size()) / decoded->rate;
  audio = std::move(*decoded);
  return formatted("%.1f s of audio in %lld ms", length, static_cast<long long>(whole_ms(elapsed)));
}

ItemResult analysis_item(const std::optional<decode::MonoAudio>& audio, std::span<const double> reference,
                         std::optional<Analysis>& analysis) {
  if (!audio) return std::unexpected(std::string("nothing decoded"));
  analysis::AnalyzeOptions options;
  // No tempo hint is given: the tempo must come from the sound. The range below holds 128 BPM and
  // also its half, 64, but not its double, 256.
  options.hint.reset();
  options.bpm_min = 55.0;
  options.bpm_max = 215.0;
  options.beats_per_bar = 4;
  analysis_job::add_process_options(options);
  const auto start = Clock::now();
  Analysis result = analysis::analyze(*audio, options, {});
  const auto elapsed = Clock::now() - start;

  // In seconds. Without beats it is 1.0, which shows as 1000 ms and fails the limit below.
  const double worst = worst_beat_error(reference, result.beats);
  const auto kicks =
      std::ranges::count_if(result.hits, [](const Hit& h) { return h.kind == HitKind::kick && h.s >= 0.3f; });
  std::string text = formatted("%.3f BPM (128), worst beat %.1f ms, %lld kicks / %zu beats, %lld ms",
                               result.bpm, worst * 1000.0, static_cast<long long>(kicks), reference.size(),
                               static_cast<long long>(whole_ms(elapsed)));
  // The worst beat must be under 4 ms off and the tempo within 0.05 of 128. Two kicks may be
  // missing, so 59 are enough for 61 beats, and extra kicks do not fail. The 2 is added on the
  // left because the counts are unsigned and a subtraction could wrap.
  const bool passed = worst < 0.004 && std::abs(result.bpm - 128.0) < 0.05 &&
                      static_cast<std::size_t>(kicks) + 2 >= reference.size();
  // Kept before the verdict, so the pad rules are still tried on an analysis that missed the
  // limits.
  analysis = std::move(result);
  if (!passed) return std::unexpected(std::move(text));
  return text;
}

// Three rules are built here and two come from the standard pads; the number of presses of each is
// held against the number of beats in the test track.
ItemResult pad_rules_item(const std::optional<Analysis>& analysis, std::size_t reference_beats) {
  if (!analysis) return std::unexpected(std::string("no analysis"));
  auto count = [&](const PadRule& rule) { return rules::presses(*analysis, rule).size(); };
  // A pad missing from the standard set counts as no presses, which fails its check below instead
  // of reading through null.
  auto count_pad = [&](const Pad* pad) { return pad ? count(pad->rule) : std::size_t{0}; };

  PadRule every_beat;
  every_beat.source = RuleSource::beat;
  // With a minimum of 0 a weak beat is not left out, so the count can reach the full number of
  // beats.
  every_beat.min = 0.0f;
  PadRule downbeat;
  downbeat.source = RuleSource::bar;
  PadRule snare;
  snare.source = RuleSource::snare;
  snare.min = 0.45f;
  snare.pattern = true;
  // Kept in a variable because first_pad_with returns pointers into it.
  const std::vector<Pad> pads = default_pads("layers", "en");

  const std::size_t a = count(every_beat);
  const std::size_t b = count(downbeat);
  const std::size_t k = count_pad(first_pad_with(pads, RuleSource::kick));
  const std::size_t c = count(snare);
  const std::size_t p = count_pad(first_pad_with(pads, RuleSource::phrase));
  std::string text = formatted(
      "every beat %zu \u00b7 beat 1 %zu \u00b7 layers: kick %zu \u00b7 snare / clap %zu "
      "\u00b7 every 8 bars %zu",
      a, b, k, c, p);
  const std::size_t n = reference_beats;
  // Rounded up, since a last bar that is only begun has its beat 1 too: 61 beats give 64 / 4 = 16
  // bars.
  const std::size_t bars = (n + 3) / 4;
  // For 61 beats this asks for at least 61 beat presses, 15 to 17 downbeats, at least 59 kicks, at
  // least 28 snares (61 / 2 is 30, less 2) and at least one phrase. The bar difference is taken
  // larger minus smaller because unsigned values would wrap below 0.
  const bool passed =
      a >= n && (b > bars ? b - bars : bars - b) <= 1 && k + 2 >= n && c + 2 >= n / 2 && p != 0;
  if (!passed) return std::unexpected(formatted("%s (beats %zu)", text.c_str(), n));
  return text;
}

ItemResult show_clock_item() {
  constexpr double fps = 30.0;
  show::ShowClock clock;
  // `now` is in seconds and `pos` in frames, so at 30 fps the position grows by 0.3 for each 10
  // ms.
  auto feed = [&clock](double now, double pos) {
    clock.update_ms(now, true, pos, fps, std::nullopt, "clock", std::nullopt, 0.0);
  };
  feed(0.0, 100.0);
  for (int k = 1; k <= 50; ++k) {
    const double on_time = k * 0.01;
    // A late report still carries the position of its proper time. Report 7 comes at 0.09 s with
    // frame 102.1, which belongs to 0.07 s, and report 8 follows at 0.08 s, so the clock also sees
    // `now` step back.
    feed(on_time + (k % 7 == 0 ? 0.02 : 0.0), 100.0 + on_time * fps);  // every 7th report 20 ms late
  }
  // Asked 0.1 s after the last report, so the clock has to run on by itself: 100 + 0.6 * 30 = 118.
  const double e1 = std::abs(show::pos_at(clock, 0.6) - 118.0);
  // Steady play would be at 118.3 here, so 400 is a jump; 10 ms later the position should be
  // 400.3.
  feed(0.61, 400.0);
  const double e2 = std::abs(show::pos_at(clock, 0.62) - 400.3);
  // Exactly one resync is wanted: the late reports must cause none and the jump must cause one.
  // The limit of 0.01 frame is a third of a millisecond.
  if (e1 < 0.01 && e2 < 0.01 && clock.resyncs == 1)
    return formatted("error %.2f ms, jump followed", e1 / fps * 1000.0);
  return std::unexpected(formatted("error %.3f frames, after jump %.3f, jumps %llu", e1, e2,
                                   static_cast<unsigned long long>(clock.resyncs)));
}

ItemResult file_write_item(const std::filesystem::path& temp) {
  // The process id in the name tells the folders of different runs apart.
  auto made = platform::make_private_folder(temp, "tamrix-selftest-" + std::to_string(::getpid()) + "-");
  if (!made) return std::unexpected(os_error_text(made.error()));
  const std::filesystem::path folder = *made;
  const std::filesystem::path file = folder / "x.json";
  if (auto r = storage::write_atomic(file, std::string_view("one")); !r)
    return std::unexpected(storage::io_error_text(r.error()));
  // The second write meets an existing file, so reading back "two" shows that the old content was
  // replaced.
  if (auto r = storage::write_atomic(file, std::string_view("two")); !r)
    return std::unexpected(storage::io_error_text(r.error()));
  auto back = storage::read_file(file);
  if (!back) return std::unexpected(storage::io_error_text(back.error()));
  std::error_code ignored;
  // Done before the comparison, so a wrong read-back leaves no folder behind either. A failed
  // removal does not fail the item.
  std::filesystem::remove_all(folder, ignored);
  if (*back != "two") return std::unexpected("read back " + quoted_text(*back));
  // Names the place that was tried; the folder itself has been removed by now.
  return folder.string();
}

ItemResult osc_out_item() {
  // Opened before the send, because the message needs its port and a datagram to a port without a
  // socket would be lost. The system then holds the datagram until receive() asks for it, so one
  // thread can do both.
  auto rx = LocalUdp::open(receive_wait);
  if (!rx) return std::unexpected(rx.error());
  engine::OscMessage message;
  message.host = "127.0.0.1";
  message.address = "/composition/layers/1/clips/2/connect";
  message.args.push_back(OscArg{OscArgKind::int_, json::Value(1)});
  message.port = rx->port();

  osc::Output out;
  const auto start = Clock::now();
  if (!out.send(message)) return std::unexpected(std::string("send failed"));
  auto got = rx->receive(1024);
  const auto elapsed = Clock::now() - start;
  if (!got) return std::unexpected(got.error());

  // The length of 8 takes in the terminating zero, which is part of the marker that opens an OSC
  // bundle.
  if (got->starts_with(std::string_view("#bundle", 8)))
    return std::unexpected(formatted("got a bundle of %zu bytes", got->size()));
  int result = 0;
  // liblo hands over a message that must be freed, or null with the reason in `result`.
  lo_message m = lo_message_deserialise(got->data(), got->size(), &result);
  if (m == nullptr) return std::unexpected(liblo_error_text(result));
  // A message that deserialises begins with its terminated address.
  const std::string address(got->c_str());
  // Rendered before the message is freed, since its tags and arguments live inside it. The text is
  // used only when the address differs.
  const std::string rendered = render_message(m, address);
  lo_message_free(m);
  if (address != message.address) return std::unexpected("got " + rendered);
  return formatted("%s received in %lld \u00b5s", address.c_str(), static_cast<long long>(whole_us(elapsed)));
}

ItemResult link_socket_item() {
  auto a = link::LinkSocket::open();
  if (!a) return std::unexpected(a.error());
  auto b = LocalUdp::open(receive_wait);
  if (!b) return std::unexpected(b.error());
  // Sent from the link's own socket to a plain one, so what arrives can be read here as bare
  // bytes.
  if (!(*a)->send_to(b->port(), link::hello_text(app_version)))
    return std::unexpected(std::string("send failed"));
  auto got = b->receive(512);
  if (!got) return std::unexpected(got.error());
  auto value = json::parse(*got);
  if (!value) return std::unexpected(value.error());
  // The type is tested before each access: the member is looked up only in an object and read as
  // text only when it is a string. Any other JSON falls through and is shown as it came.
  if (value->is_object()) {
    const auto t = value->find("t");
    if (t != value->end() && t->is_string() && t->get_ref<const std::string&>() == "hello")
      return std::string("127.0.0.1 UDP ok");
  }
  return std::unexpected(*got);
}

ItemResult timer_item() {
  constexpr int rounds = 100;
  constexpr auto nap = std::chrono::milliseconds(2);
  // The class is set on the calling thread and is not set back here, so it is still in force when
  // the item returns.
  platform::set_this_thread_class(platform::ThreadClass::user_interactive);
  double total = 0.0;
  // Below the smallest overshoot that can occur, -0.002, so the first round replaces it.
  double worst = -1.0;
  for (int i = 0; i < rounds; ++i) {
    const auto before = Clock::now();
    std::this_thread::sleep_for(nap);
    const auto after = Clock::now();
    // The overshoot is the time slept beyond the 2 ms asked for. Should the clock step back, the
    // round counts as no sleep at all, -2 ms.
    const double over = after < before ? -0.002 : seconds(after - before) - 0.002;
    total += over;
    worst = std::max(worst, over);
  }
  std::string text = formatted(
      "2 ms sleep: +%.2f ms average, +%.2f ms worst (the last ms before a press is waited out exactly)",
      total / rounds * 1000.0, worst * 1000.0);
  // Only the worst round decides: one sleep of 52 ms or more fails the item, whatever the average.
  if (worst >= 0.05) return std::unexpected(std::move(text));
  return text;
}

ItemResult resolume_json_item() {
  auto doc = json::parse(sample_composition_text());
  if (!doc) return std::unexpected(doc.error());
  const resolume::Composition comp = resolume::parse_composition(*doc);
  std::vector<std::string> nodes;
  // front() needs a layer to exist; without one the list stays empty and the comparison below
  // fails.
  if (!comp.layers.empty())
    for (const resolume::Effect& e : comp.layers.front().effects) nodes.push_back(e.osc);
  std::string list = "[";
  for (std::size_t i = 0; i < nodes.size(); ++i) {
    if (i > 0) list += ", ";
    list += quoted_text(nodes[i]);
  }
  list += ']';
  // Both effects are called "Strobe", so the second must come out as "strobe2". Comparing whole
  // vectors checks number and order as well.
  const bool passed = nodes == std::vector<std::string>{"strobe", "strobe2"} && comp.columns.size() == 1 &&
                      comp.effects.size() == 1;
  if (passed) return "layer effects " + list + ", 1 column, 1 composition effect";
  return std::unexpected(formatted("%s %zu %zu", list.c_str(), comp.columns.size(), comp.effects.size()));
}

}  // namespace tamrix::selftest
