#pragma once
// Helpers of the MIDI learn tests: a free UDP port on 127.0.0.1, a sender of test datagrams
// to it, a thread that repeats one datagram until told otherwise (a new learn period binds
// its port a moment after it begins), and Resolume's MIDI files written into a folder.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "resolume/shortcut_text.hpp"

namespace tamrix::midi::test {

using Bytes = std::vector<std::uint8_t>;

inline std::uint16_t free_udp_port() {
  const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  ::close(fd);
  return ntohs(addr.sin_port);
}

// "@", the source's name, a zero byte, the MIDI bytes.
inline Bytes named(const std::string& source, Bytes midi) {
  Bytes d{'@'};
  d.insert(d.end(), source.begin(), source.end());
  d.push_back(0);
  d.insert(d.end(), midi.begin(), midi.end());
  return d;
}

class UdpSender {
 public:
  explicit UdpSender(std::uint16_t port) : fd_(::socket(AF_INET, SOCK_DGRAM, 0)) {
    to_.sin_family = AF_INET;
    to_.sin_port = htons(port);
    to_.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  }
  ~UdpSender() { ::close(fd_); }
  UdpSender(const UdpSender&) = delete;
  UdpSender& operator=(const UdpSender&) = delete;
  void send(const Bytes& datagram) const {
    (void)::sendto(fd_, datagram.data(), datagram.size(), 0, reinterpret_cast<const sockaddr*>(&to_),
                   sizeof to_);
  }

 private:
  int fd_;
  sockaddr_in to_{};
};

// Sends the current message every 20 ms through `send` until destroyed.
template <class Send>
class Repeater {
 public:
  explicit Repeater(Send send) : send_(std::move(send)), thread_([this] { run(); }) {}
  ~Repeater() {
    stop_ = true;
    thread_.join();
  }
  Repeater(const Repeater&) = delete;
  Repeater& operator=(const Repeater&) = delete;
  void set(Bytes message) {
    std::lock_guard hold(lock_);
    message_ = std::move(message);
  }

 private:
  void run() {
    while (!stop_) {
      Bytes m;
      {
        std::lock_guard hold(lock_);
        m = message_;
      }
      if (!m.empty()) send_(m);
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }
  Send send_;
  std::mutex lock_;
  Bytes message_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

inline resolume::MidiShortcut shortcut(std::string device, std::string param, std::string path,
                                       std::string kind, std::uint8_t channel = 1, std::uint8_t number = 0,
                                       std::uint32_t behaviour = 0) {
  resolume::MidiShortcut s;
  s.device = std::move(device);
  s.param = std::move(param);
  s.path = std::move(path);
  s.kind = std::move(kind);
  s.channel = channel;
  s.number = number;
  s.behaviour = behaviour;
  return s;
}

// One <Shortcut> of a MIDI preset file: `status` and `number` make the raw input key.
inline std::string shortcut_xml(const std::string& device, const std::string& param, const std::string& path,
                                std::uint8_t status, std::uint8_t number, int behaviour = 0) {
  const unsigned key = status | (static_cast<unsigned>(number) << 8);
  return "<Shortcut paramNodeName=\"" + param + "\" inputDeviceName=\"" + device + "\" behaviour=\"" +
         std::to_string(behaviour) + "\"><ShortcutPath name=\"InputPath\" path=\"" + path +
         "\"/><RawInputMessage key=\"" + std::to_string(key) + "\"/></Shortcut>\n";
}

// Resolume's active-preset file and the preset "Live" with the given shortcuts, in `folder`.
inline void write_resolume_midi(const std::filesystem::path& folder, const std::string& shortcuts) {
  const auto write = [](const std::filesystem::path& p, const std::string& text) {
    std::filesystem::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary | std::ios::trunc) << text;
  };
  write(folder / "Shortcuts" / "activePresets.xml",
        "<ShortcutPresetManager KeyboardShortcutPreset=\"Default\" MidiShortcutPreset=\"Live\"/>");
  write(folder / "Shortcuts" / "MIDI" / "Live.xml", "<ShortcutPreset>\n" + shortcuts + "</ShortcutPreset>");
}

// Texts and addresses the learn tests share: the label separator and four Resolume parameters.
inline const std::string dot = " \xC2\xB7 ";
inline const std::string opacity = "/composition/layers/1/video/opacity";
inline const std::string clip = "/composition/layers/1/clips/2/connect";
inline const std::string bypass = "/composition/layers/2/bypassed";

}  // namespace tamrix::midi::test
