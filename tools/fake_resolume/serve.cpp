// Serves a generated composition on 127.0.0.1 until standard input closes; prints the port.
#include <cstdio>
#include <iostream>
#include <string>

#include "fake_resolume/fake_resolume.hpp"

int main(int argc, char** argv) {
  std::uint16_t port = 0;
  if (argc > 1) port = static_cast<std::uint16_t>(std::stoul(argv[1]));
  tamrix::fake::FakeResolume fake;
  if (auto ok = fake.start(port); !ok) {
    std::fprintf(stderr, "%s\n", ok.error().c_str());
    return 1;
  }
  std::printf("%u\n", static_cast<unsigned>(fake.port()));
  std::fflush(stdout);
  std::string line;
  while (std::getline(std::cin, line)) {
  }
  fake.stop();
  return 0;
}
