// Whether a session bus may be reached, from the address, the runtime folder and whether a bus can
// be started; and the settings kept in memory where none can, a chosen backend left alone.
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "platform/session_bus.hpp"
#include "platform/unique_fd.hpp"
#include "test_support/temp_dir.hpp"

namespace tamrix::platform {
namespace {

// A listening Unix socket: at `path`, or under the abstract name `path` when `abstract`.
UniqueFd listen_at(const std::string& path, bool abstract = false) {
  UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_un a{};
  a.sun_family = AF_UNIX;
  std::memcpy(a.sun_path + (abstract ? 1 : 0), path.data(), path.size());
  const auto length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + (abstract ? 1 : 0) +
                                             path.size() + (abstract ? 0 : 1));
  EXPECT_EQ(::bind(fd.get(), reinterpret_cast<const sockaddr*>(&a), length), 0) << path;
  EXPECT_EQ(::listen(fd.get(), 4), 0);
  return fd;
}

TEST(SessionBus, IsReachableOnlyWhereASocketAnswersOrAnotherTransportIsNamed) {
  test_support::TempDir dir("tamrix-bus");
  const std::string live = (dir / "live").string();
  const std::string dead = (dir / "dead").string();
  const UniqueFd listener = listen_at(live);
  const std::string abstract_name = "tamrix-bus-test-" + std::to_string(::getpid());
  const UniqueFd abstract_listener = listen_at(abstract_name, true);
  // The live path with its slashes escaped, as D-Bus may write them.
  std::string escaped;
  for (char c : live) escaped += c == '/' ? std::string("%2f") : std::string(1, c);
  struct Case {
    std::string address;
    bool reachable;
  };
  const Case cases[] = {
      {"unix:path=" + live, true},
      {"unix:path=" + dead, false},
      {"unix:path=" + dead + ";unix:path=" + live, true},
      {"unix:guid=1234,path=" + live, true},
      {"unix:path=" + escaped, true},
      {"unix:path=" + live + "%zz", false},
      {"unix:path=" + live + "%2", false},
      {"unix:abstract=" + abstract_name, true},
      {"unix:abstract=" + abstract_name + "-not", false},
      {"tcp:host=127.0.0.1,port=1", true},
      {"", false},
      {"no colon here", false},
      {":path=" + live, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(session_bus_reachable(c.address, dir.path().string(), true), c.reachable) << c.address;
  }
}

TEST(SessionBus, WithoutAnAddressTheRuntimeFoldersBusOrAStartableBusIsReachable) {
  test_support::TempDir with_bus("tamrix-bus");
  test_support::TempDir without("tamrix-bus");
  const UniqueFd listener = listen_at((with_bus / "bus").string());
  EXPECT_TRUE(session_bus_reachable(std::nullopt, with_bus.path().string(), false));
  EXPECT_FALSE(session_bus_reachable(std::nullopt, without.path().string(), false));
  EXPECT_TRUE(session_bus_reachable(std::nullopt, without.path().string(), true));
  EXPECT_FALSE(session_bus_reachable(std::nullopt, std::nullopt, false));
  EXPECT_FALSE(session_bus_reachable(std::nullopt, std::string(), false));
  // "runtime=yes" names the same socket through an address.
  EXPECT_TRUE(session_bus_reachable("unix:runtime=yes", with_bus.path().string(), false));
  EXPECT_FALSE(session_bus_reachable("unix:runtime=yes", without.path().string(), true));
}

TEST(SessionBus, SettingsAreKeptInMemoryWhereNoBusAnswersAndAChosenBackendStays) {
  test_support::TempDir dir("tamrix-bus");
  const std::string address = "unix:path=" + (dir / "gone").string();
  ASSERT_EQ(::setenv("DBUS_SESSION_BUS_ADDRESS", address.c_str(), 1), 0);
  ASSERT_EQ(::unsetenv("GSETTINGS_BACKEND"), 0);
  keep_settings_in_memory_without_session_bus();
  ASSERT_NE(std::getenv("GSETTINGS_BACKEND"), nullptr);
  EXPECT_STREQ(std::getenv("GSETTINGS_BACKEND"), "memory");

  ASSERT_EQ(::setenv("GSETTINGS_BACKEND", "dconf", 1), 0);
  keep_settings_in_memory_without_session_bus();
  EXPECT_STREQ(std::getenv("GSETTINGS_BACKEND"), "dconf");

  // A bus that answers keeps the toolkit's own choice.
  const std::string live = (dir / "live").string();
  const UniqueFd listener = listen_at(live);
  ASSERT_EQ(::setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + live).c_str(), 1), 0);
  ASSERT_EQ(::unsetenv("GSETTINGS_BACKEND"), 0);
  keep_settings_in_memory_without_session_bus();
  EXPECT_EQ(std::getenv("GSETTINGS_BACKEND"), nullptr);
}

}  // namespace
}  // namespace tamrix::platform
