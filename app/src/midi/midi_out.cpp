/*
 * Sends notes to one MIDI output, lists the destinations and publishes the output's status.
 * MidiOut::build makes and connects a client, open swaps it in, and send passes notes to whichever
 * client is current. Three locks divide the work: open_lock_ puts opening and closing in a row,
 * lock_ guards the current output with its name, error and refusal flag, and list_lock_ guards the
 * separate client used for listing. Where both are needed, open_lock_ is taken before lock_.
 * Clients given up are handed to MidiCalls::dispose after lock_ is released, so senders do not
 * wait for it.
 */
#include "midi/midi_out.hpp"

#include <jack/jack.h>

#include <array>
#include <cstdarg>
#include <utility>

#include "documents/midi_key.hpp"
#include "midi/rt_client.hpp"
#include "platform/alsa.hpp"
#include "storage/files.hpp"

namespace tamrix::midi {

namespace {

constexpr std::uint8_t note_on_status = 0x90;
constexpr std::uint8_t note_off_status = 0x80;

// The result is a view into the argument and must not outlive it.
std::string_view trim(std::string_view s) {
  const auto first = s.find_first_not_of(" \t\r\n\f\v");
  if (first == std::string_view::npos) return {};
  const auto last = s.find_last_not_of(" \t\r\n\f\v");
  return s.substr(first, last - first + 1);
}

void quiet_jack(const char*) {}

}  // namespace

void quiet_system_libraries() {
  // The initialiser of a static local runs once even when threads arrive together, so repeated
  // calls cost nothing.
  static const bool done = [] {
    platform::quiet_alsa_messages();
    jack_set_error_function(quiet_jack);
    jack_set_info_function(quiet_jack);
    return true;
  }();
  (void)done;
}

bool alsa_sequencer_present() { return platform::alsa_sequencer_present(); }

bool jack_server_running(std::string_view name) {
  jack_status_t status{};
  // The probe joins as a client under the given name. JackNoStartServer matters here: without it,
  // asking whether a server runs could start one.
  jack_client_t* probe = jack_client_open(std::string(name).c_str(), JackNoStartServer, &status);
  if (probe == nullptr) return false;
  jack_client_close(probe);
  return true;
}

std::string no_such_port_text(std::string_view name) {
  std::string text = "no MIDI port \"";
  text += name;
  text += '"';
  return text;
}

// Channels count from 1 in a key and from 0 in the status byte, so a note-on for channel 10 begins
// with 0x99. Velocity 0 is raised to 1, because receivers take a note-on with velocity 0 as a
// release.
std::optional<std::array<std::uint8_t, 3>> note_bytes(std::string_view key, bool on, std::uint8_t velocity) {
  const std::optional<MidiKey> parsed = parse_midi_key(key);
  if (!parsed) return std::nullopt;
  const auto channel = static_cast<std::uint8_t>(parsed->channel - 1);
  if (on)
    return std::array<std::uint8_t, 3>{static_cast<std::uint8_t>(note_on_status + channel), parsed->note,
                                       std::max<std::uint8_t>(velocity, 1)};
  return std::array<std::uint8_t, 3>{static_cast<std::uint8_t>(note_off_status + channel), parsed->note, 0};
}

// Either the client and its name are set, or the client is null and the error says why.
struct MidiOut::Built {
  std::shared_ptr<Client> client;  // null when nothing could be opened
  std::string name;
  std::string error;
};

MidiOut::MidiOut(std::vector<MidiSystem> systems, std::shared_ptr<MidiCalls> calls)
    : systems_(std::move(systems)), calls_(std::move(calls)) {}

MidiOut::~MidiOut() {
  calls_->dispose(std::move(output_));
  calls_->dispose(std::move(lister_));
}

// Touches neither output_ nor lock_, so notes keep flowing while it waits for the MIDI system. A
// client that cannot be connected is disposed of before returning.
MidiOut::Built MidiOut::build(const std::string& port) {
  Built built;
  // A call that got no answer has its own text; any other fault takes the text of the step that
  // failed.
  const auto fault_text = [](CallFault fault, std::string_view failed) {
    return std::string(fault == CallFault::no_answer ? no_answer_text : failed);
  };
  auto made = make_rt_client<RtMidiOut>(*calls_, systems_, client_name);
  if (!made) {
    built.error = fault_text(made.error(), no_midi_text);
    return built;
  }
  std::shared_ptr<Client> client = std::move(*made);
  const std::string own_port(port_name);
  // The tests below ask whether this holds a fault, not which bool it holds, so each branch must
  // assign it or return.
  std::expected<bool, CallFault> opened;
  // A blank port asks for a virtual port that other programs can connect to. Trimming serves this
  // test only: a real name is compared exactly as given, blanks included.
  if (!trim(port).empty()) {
    // The destinations as the new client sees them, so the index is its own.
    auto names = client_port_names(*calls_, client);
    std::optional<unsigned> found;
    if (names) {
      // The first of several equal names wins. Unnamed ports are passed over but still counted, so
      // the index stays the client's own.
      for (unsigned i = 0; i < names->size() && !found; ++i)
        if (!(*names)[i].empty() && (*names)[i] == port) found = i;
    }
    if (!found) {
      // Only a listing that got no answer is reported as such; any other listing fault reads like
      // a missing port.
      built.error = names || names.error() != CallFault::no_answer ? no_such_port_text(port)
                                                                   : std::string(no_answer_text);
      calls_->dispose(std::move(client));
      return built;
    }
    // The index and name are captured by value, so the callable refers to nothing on this stack
    // frame.
    opened = client_call<bool>(*calls_, client, [index = *found, own_port](RtMidiOut& rt) {
      rt.openPort(index, own_port);
      return true;
    });
    if (!opened) built.error = fault_text(opened.error(), port_error_text);
  } else {
    opened = client_call<bool>(*calls_, client, [own_port](RtMidiOut& rt) {
      rt.openVirtualPort(own_port);
      return true;
    });
    if (!opened) built.error = fault_text(opened.error(), source_error_text);
  }
  if (!opened) {
    calls_->dispose(std::move(client));
    return built;
  }
  built.client = std::move(client);
  built.name = trim(port).empty() ? own_port : port;
  return built;
}

void MidiOut::open(bool on, const std::string& port) {
  std::lock_guard opening(open_lock_);
  if (!on) {
    close_output();
    return;
  }
  // The new output is built while notes still go to the old one; the swap is the only
  // moment senders wait, and the old output is disposed of after it, outside the lock.
  Built built = build(port);
  std::shared_ptr<Client> old;
  {
    std::lock_guard hold(lock_);
    // The swap happens even when building failed: the old output goes, output_ becomes null and
    // error_ holds the reason.
    old = std::exchange(output_, std::move(built.client));
    name_ = std::move(built.name);
    error_ = std::move(built.error);
    refusing_ = false;  // a new output is watched anew
  }
  calls_->dispose(std::move(old));
}

void MidiOut::close() {
  std::lock_guard opening(open_lock_);
  close_output();
}

// The caller must hold open_lock_. The error text is left as it was; open_midi_out does not read
// it while the output is off.
void MidiOut::close_output() {
  std::shared_ptr<Client> old;
  {
    std::lock_guard hold(lock_);
    old = std::move(output_);
    name_.clear();
    refusing_ = false;
  }
  calls_->dispose(std::move(old));
}

// The listing client is kept between calls. An empty result with answered true means there are no
// named ports or a fault other than silence; answered false means the MIDI system did not reply.
std::vector<std::string> MidiOut::list(bool* answered) {
  if (answered != nullptr) *answered = true;
  std::lock_guard listing(list_lock_);
  if (!lister_) {
    auto made = make_rt_client<RtMidiOut>(*calls_, systems_, list_client_name);
    if (!made) {
      if (answered != nullptr) *answered = made.error() != CallFault::no_answer;
      return {};
    }
    lister_ = std::move(*made);
  }
  auto names = client_port_names(*calls_, lister_);
  if (!names) {
    if (names.error() == CallFault::no_answer) {
      // Never asked again: the next listing makes a client of its own.
      calls_->dispose(std::move(lister_));
      if (answered != nullptr) *answered = false;
    }
    return {};
  }
  // Dropping unnamed ports shifts positions, so an index into this list is not a port number;
  // build looks the name up afresh.
  std::erase_if(*names, [](const std::string& name) { return name.empty(); });
  return std::move(*names);
}

bool MidiOut::send(std::string_view key, bool on, std::uint8_t velocity) {
  const auto bytes = note_bytes(key, on, velocity);
  if (!bytes) return false;
  std::optional<std::string> line;
  bool sent = false;
  {
    std::lock_guard hold(lock_);
    // A closed output has said why in its error text when it was opened.
    if (!output_) return false;
    // Sent under lock_, so open or close cannot replace the output in the middle of a note.
    sent = output_->step([&](RtMidiOut& rt) { rt.sendMessage(bytes->data(), bytes->size()); });
    // Equal values mean the outcome has changed since the last note, so only changes are reported.
    // For the results sent, refused, refused, sent, a line is printed at the second and the
    // fourth.
    if (sent == refusing_) {
      refusing_ = !sent;
      line = sent ? "MIDI to " + name_ + " is sent again"
                  : "MIDI to " + name_ + " is not sent (the MIDI system refused the note)";
    }
  }
  // Printed outside the lock: standard error may be slow.
  if (line) storage::diagnostic(*line);
  return sent;
}

std::string MidiOut::name() const {
  std::lock_guard hold(lock_);
  return name_;
}

std::string MidiOut::error() const {
  std::lock_guard hold(lock_);
  return error_;
}

bool MidiOut::is_open() const {
  std::lock_guard hold(lock_);
  return output_ != nullptr;
}

json::Value midi_status_value(bool on, std::string_view name, std::string_view error,
                              const std::vector<std::string>& ports) {
  json::Value status = json::Value::object();
  status["error"] = std::string(error);
  status["name"] = std::string(name);
  status["on"] = on;
  status["ports"] = ports;
  return status;
}

// Opens first and lists afterwards, then publishes the status whether or not the output opened. An
// error from opening takes precedence over an unanswered listing.
void open_midi_out(MidiOut& out, engine::Engine& engine, const Settings& settings) {
  out.open(settings.midiOut, settings.midiPort);
  bool answered = true;
  const std::vector<std::string> ports = out.list(&answered);
  // The output's lock is released before the status lock is taken: the two never nest.
  const std::string name = settings.midiOut ? out.name() : std::string();
  std::string error = settings.midiOut ? out.error() : std::string();
  // With the output off the status still says why no destination is listed.
  if (error.empty() && !answered) error = no_answer_text;
  json::Value status = midi_status_value(settings.midiOut, name, error, ports);
  engine.midi_status.set(std::move(status));
}

}  // namespace tamrix::midi
