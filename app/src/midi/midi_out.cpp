#include "midi/midi_out.hpp"

#include <alsa/asoundlib.h>
#include <jack/jack.h>

#include <array>
#include <cstdarg>
#include <utility>

#include "engine/midi_key.hpp"
#include "midi/rt_client.hpp"

namespace tamrix::midi {

namespace {

constexpr std::uint8_t note_on_status = 0x90;
constexpr std::uint8_t note_off_status = 0x80;

std::string_view trim(std::string_view s) {
  const auto first = s.find_first_not_of(" \t\r\n\f\v");
  if (first == std::string_view::npos) return {};
  const auto last = s.find_last_not_of(" \t\r\n\f\v");
  return s.substr(first, last - first + 1);
}

void quiet_alsa(const char*, int, const char*, int, const char*, ...) {}
void quiet_jack(const char*) {}

}  // namespace

void quiet_system_libraries() {
  static const bool done = [] {
    (void)snd_lib_error_set_handler(quiet_alsa);
    jack_set_error_function(quiet_jack);
    jack_set_info_function(quiet_jack);
    return true;
  }();
  (void)done;
}

bool jack_server_running(std::string_view name) {
  jack_status_t status{};
  jack_client_t* probe = jack_client_open(std::string(name).c_str(), JackNoStartServer, &status);
  if (probe == nullptr) return false;
  jack_client_close(probe);
  return true;
}

struct MidiOut::Client : RtClient<RtMidiOut> {};

std::string no_such_port_text(std::string_view name) {
  std::string text = "no MIDI port \"";
  text += name;
  text += '"';
  return text;
}

std::optional<std::array<std::uint8_t, 3>> note_bytes(std::string_view key, bool on, std::uint8_t velocity) {
  const std::optional<engine::MidiKey> parsed = engine::parse_midi_key(key);
  if (!parsed) return std::nullopt;
  const auto channel = static_cast<std::uint8_t>(parsed->channel - 1);
  if (on)
    return std::array<std::uint8_t, 3>{static_cast<std::uint8_t>(note_on_status + channel), parsed->note,
                                       std::max<std::uint8_t>(velocity, 1)};
  return std::array<std::uint8_t, 3>{static_cast<std::uint8_t>(note_off_status + channel), parsed->note, 0};
}

MidiOut::MidiOut(std::vector<MidiSystem> systems) : systems_(std::move(systems)) {}

MidiOut::~MidiOut() = default;

std::unique_ptr<MidiOut::Client> MidiOut::make_client(std::string_view name) {
  std::unique_ptr<RtClient<RtMidiOut>> made = make_rt_client<RtMidiOut>(systems_, name);
  if (!made) return nullptr;
  auto client = std::make_unique<Client>();
  client->rt = std::move(made->rt);
  client->rt->setErrorCallback(&Client::on_error, client.get());
  return client;
}

std::optional<unsigned> MidiOut::find_destination(RtMidiOut& client, const std::string& port) {
  const unsigned count = client.getPortCount();
  for (unsigned i = 0; i < count; ++i) {
    const std::string name = client.getPortName(i);
    if (!name.empty() && name == port) return i;
  }
  return std::nullopt;
}

void MidiOut::open(bool on, const std::string& port) {
  std::lock_guard opening(open_lock_);
  if (!on) {
    close_output();
    return;
  }

  // Client and destination search first, with notes still going to the old output. Only the
  // opening threads touch `output_` itself, and they hold `open_lock_`.
  if (!output_) {
    std::unique_ptr<Client> made = make_client(client_name);
    std::lock_guard hold(lock_);
    output_ = std::move(made);
  }
  const bool to_destination = !trim(port).empty();
  std::optional<unsigned> found;
  if (output_ && to_destination) {
    std::lock_guard listing(list_lock_);
    if (!lister_) lister_ = make_client(list_client_name);
    if (lister_) found = find_destination(*lister_->rt, port);
  }

  std::lock_guard hold(lock_);
  if (!output_) {
    open_ = false;
    name_.clear();
    error_ = no_midi_text;
    return;
  }
  Client& out = *output_;
  if (open_) out.step([](RtMidiOut& rt) { rt.closePort(); });
  open_ = false;
  name_.clear();
  if (to_destination) {
    // The two clients list the same destinations in the same order; the index is checked
    // against the output client in case the system changed in between.
    if (found && out.rt->getPortName(*found) != port) found = find_destination(*out.rt, port);
    if (!found) {
      error_ = no_such_port_text(port);
    } else if (out.step([&](RtMidiOut& rt) { rt.openPort(*found, std::string(port_name)); })) {
      open_ = true;
      name_ = port;
      error_.clear();
    } else {
      error_ = port_error_text;
    }
    return;
  }
  if (out.step([](RtMidiOut& rt) { rt.openVirtualPort(std::string(port_name)); })) {
    open_ = true;
    name_ = std::string(port_name);
    error_.clear();
  } else {
    error_ = source_error_text;
  }
}

void MidiOut::close() {
  std::lock_guard opening(open_lock_);
  close_output();
}

void MidiOut::close_output() {
  std::lock_guard hold(lock_);
  if (output_ && open_) output_->step([](RtMidiOut& rt) { rt.closePort(); });
  open_ = false;
  name_.clear();
}

std::vector<std::string> MidiOut::list() {
  std::lock_guard listing(list_lock_);
  if (!lister_) lister_ = make_client(list_client_name);
  std::vector<std::string> names;
  if (!lister_) return names;
  const unsigned count = lister_->rt->getPortCount();
  for (unsigned i = 0; i < count; ++i) {
    std::string name = lister_->rt->getPortName(i);
    if (!name.empty()) names.push_back(std::move(name));
  }
  return names;
}

void MidiOut::send(std::string_view key, bool on, std::uint8_t velocity) {
  const auto bytes = note_bytes(key, on, velocity);
  if (!bytes) return;
  std::lock_guard hold(lock_);
  if (!open_ || !output_) return;
  output_->step([&](RtMidiOut& rt) { rt.sendMessage(bytes->data(), bytes->size()); });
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
  return open_;
}

MidiOut& midi_out() {
  static MidiOut out;
  return out;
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

void open_midi_out(MidiOut& out, engine::Engine& engine, const Settings& settings) {
  out.open(settings.midiOut, settings.midiPort);
  // The output's lock is released before the status lock is taken: the two never nest.
  const std::string name = settings.midiOut ? out.name() : std::string();
  const std::string error = settings.midiOut ? out.error() : std::string();
  json::Value status = midi_status_value(settings.midiOut, name, error, out.list());
  engine.midi_status.set(std::move(status));
}

void open_midi_out(engine::Engine& engine, const Settings& settings) {
  open_midi_out(midi_out(), engine, settings);
}

void close_midi_out() { midi_out().close(); }

std::vector<std::string> list_midi_outputs() { return midi_out().list(); }

void midi_send(std::string_view key, bool on, std::uint8_t velocity) { midi_out().send(key, on, velocity); }

}  // namespace tamrix::midi
