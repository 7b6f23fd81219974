// Serves a generated composition on 127.0.0.1 until standard input closes; prints the port.
#include <charconv>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <string>

#include "fake_resolume/fake_resolume.hpp"

int main(int argc, char** argv) {
  std::uint16_t port = 0;
  if (argc > 1) {
    // A port from 0 (any free one) to 65535, digits only.
    const char* text = argv[1];
    const char* end = text + std::strlen(text);
    const auto [ptr, ec] = std::from_chars(text, end, port);
    if (ec != std::errc() || ptr != end || ptr == text) {
      std::fprintf(stderr, "usage: %s [port 0-65535]\n", argv[0]);
      return 2;
    }
  }
  tamrix::fake::FakeResolume fake;
  if (auto ok = fake.start(port); !ok) {
    std::fprintf(stderr, "%s\n", ok.error().c_str());
    return 1;
  }
  std::printf("%u\n", static_cast<unsigned>(fake.port()));
  std::fflush(stdout);
  std::string line;
  while (std::getline(std::cin, line)) {}
  fake.stop();
  return 0;
}
