// OSC output: the bytes of each argument conversion as a loopback listener receives them, the
// host rules, and the background lookups (counted through the lookup seam).
#include <arpa/inet.h>
#include <fcntl.h>
#include <lo/lo.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <thread>

#include <gtest/gtest.h>

#include "osc/osc.hpp"

using namespace tamrix;
using osc::OscMessage;

namespace {

// A UDP socket on 127.0.0.1 at a port chosen by the system.
class Listener {
 public:
  // Port 0 in the zeroed address makes bind choose a free port, and getsockname then reads back
  // which one it was.
  Listener() {
    fd_ = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
  }
  ~Listener() { ::close(fd_); }
  std::uint16_t port() const { return port_; }
  // The next datagram, or none within `limit`.
  std::optional<std::vector<std::uint8_t>> receive(
      std::chrono::milliseconds limit = std::chrono::milliseconds(2000)) {
    // poll returns 0 when the limit passes and -1 on an error; both come back as no datagram.
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(limit.count())) != 1) return std::nullopt;
    // Larger than the biggest UDP payload, so recv never cuts a datagram short.
    std::vector<std::uint8_t> buf(65536);
    const ssize_t n = ::recv(fd_, buf.data(), buf.size(), 0);
    if (n < 0) return std::nullopt;
    // Cut to the received length, because the tests compare whole vectors. An empty datagram gives
    // an empty vector, not nullopt.
    buf.resize(static_cast<std::size_t>(n));
    return buf;
  }

 private:
  int fd_ = -1;
  std::uint16_t port_ = 0;
};

// OSC 1.0 by hand: padded strings, big-endian numbers.
struct Bytes {
  std::vector<std::uint8_t> b;
  // The terminating zero goes in before the padding, so a length that is already a multiple of 4
  // grows by four zeros: "/a/b" takes 8 bytes, ",i" takes 4. Padding counts the whole buffer,
  // which works because everything appended earlier also ends on a multiple of 4.
  Bytes& str(std::string_view s) {
    b.insert(b.end(), s.begin(), s.end());
    b.push_back(0);
    while (b.size() % 4) b.push_back(0);
    return *this;
  }
  // Highest byte first, whatever the byte order of the machine: -3 becomes FF FF FF FD.
  Bytes& i32(std::int32_t v) {
    const auto u = static_cast<std::uint32_t>(v);
    for (int s = 24; s >= 0; s -= 8) b.push_back(static_cast<std::uint8_t>(u >> s));
    return *this;
  }
  // Sends the bit pattern of the float, not its converted value: 0.25f goes out as 3E 80 00 00.
  Bytes& f32(float v) {
    std::uint32_t u = 0;
    std::memcpy(&u, &v, 4);
    return i32(static_cast<std::int32_t>(u));
  }
};

// The parameters are ordered so that the address can be left out; OscMessage itself takes host,
// address, arguments, port.
OscMessage msg(std::string host, std::uint16_t port, std::vector<OscArg> args, std::string address = "/a/b") {
  return OscMessage{std::move(host), std::move(address), std::move(args), port};
}

// Polls every 2 ms for results that come from another thread. The last call after the loop catches
// a condition that became true during the final sleep.
template <class Pred>
bool eventually(Pred pred, std::chrono::milliseconds limit = std::chrono::milliseconds(3000)) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (pred()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return pred();
}

osc::Destination loopback(std::uint16_t port) {
  osc::Destination d;
  auto* sa = reinterpret_cast<sockaddr_in*>(&d.addr);
  sa->sin_family = AF_INET;
  sa->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  sa->sin_port = htons(port);
  // The length of the IPv4 form, not of the larger storage that holds it.
  d.len = sizeof(sockaddr_in);
  return d;
}

// The sender socket is not handed on to child processes (the Resolume check runs as one).
TEST(OscSocket, IsBoundAndCloseOnExec) {
  osc::Output out;
  const int fd = out.socket();
  ASSERT_GE(fd, 0);
  // Close-on-exec is a descriptor flag, so it is read with F_GETFD; F_GETFL would return the
  // status flags instead.
  const int flags = ::fcntl(fd, F_GETFD);
  ASSERT_GE(flags, 0);
  EXPECT_NE(flags & FD_CLOEXEC, 0);
  sockaddr_in a{};
  socklen_t len = sizeof a;
  ASSERT_EQ(::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len), 0);
  // An unbound socket would report port 0 here.
  EXPECT_NE(ntohs(a.sin_port), 0);
  EXPECT_EQ(a.sin_addr.s_addr, htonl(INADDR_ANY));
}

}  // namespace

// The expected tail can be built apart from the address because "/a/b" fills exactly 8 bytes, so
// the padding comes out the same.
struct ArgCase {
  const char* what;
  OscArg arg;
  Bytes expect;  // type tag and data after the address
};

TEST(OscSend, EachArgumentConversionArrivesAsTheseBytes) {
  osc::Output out;
  const json::Value text7 = "7";
  // Integers drop the fraction toward zero and stop at the 32-bit limits. Text is not parsed: "7"
  // gives 0 as an int and "true" gives F as a bool. A boolean counts as 1 for an int but 0.0 for a
  // float. T and F carry no data bytes. Type names that do not match exactly, such as "Float" or
  // "INT", send the value as a string.
  const std::vector<ArgCase> cases = {
      {"int from 2.9", {OscArgKind::int_, 2.9}, Bytes{}.str(",i").i32(2)},
      {"int from -3.7", {OscArgKind::int_, -3.7}, Bytes{}.str(",i").i32(-3)},
      {"int saturates up", {OscArgKind::int_, 1e12}, Bytes{}.str(",i").i32(2147483647)},
      {"int saturates down", {OscArgKind::int_, -1e12}, Bytes{}.str(",i").i32(-2147483647 - 1)},
      {"int from true", {OscArgKind::int_, true}, Bytes{}.str(",i").i32(1)},
      {"int from text", {OscArgKind::int_, text7}, Bytes{}.str(",i").i32(0)},
      {"int from unsigned", {OscArgKind::int_, 5u}, Bytes{}.str(",i").i32(5)},
      {"float from null", {OscArgKind::float_, nullptr}, Bytes{}.str(",f").f32(0.0f)},
      {"float from int", {OscArgKind::float_, 3}, Bytes{}.str(",f").f32(3.0f)},
      {"float rounds to 32 bits", {OscArgKind::float_, 0.1}, Bytes{}.str(",f").f32(0.1f)},
      {"float from bool", {OscArgKind::float_, true}, Bytes{}.str(",f").f32(0.0f)},
      {"bool from 0.0", {OscArgKind::bool_, 0.0}, Bytes{}.str(",F")},
      {"bool from 2", {OscArgKind::bool_, 2}, Bytes{}.str(",T")},
      {"bool from true", {OscArgKind::bool_, true}, Bytes{}.str(",T")},
      {"bool from text true", {OscArgKind::bool_, "true"}, Bytes{}.str(",F")},
      {"string from 12", {OscArgType::parse("s"), 12}, Bytes{}.str(",s").str("12")},
      {"string from text", {OscArgKind::string, "hello"}, Bytes{}.str(",s").str("hello")},
      {"string from null", {OscArgType::parse("x"), nullptr}, Bytes{}.str(",s").str("null")},
      {"string from array",
       {OscArgType::parse("x"), json::Value::array({1, 2})},
       Bytes{}.str(",s").str("[1,2]")},
      {"type compared exactly", {OscArgType::parse("Float"), 1.5}, Bytes{}.str(",s").str("1.5")},
      {"INT is a string", {OscArgType::parse("INT"), true}, Bytes{}.str(",s").str("true")},
  };
  // One listener serves all cases, since each datagram is taken out before the next is sent.
  Listener rx;
  for (const ArgCase& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(out.send(msg("127.0.0.1", rx.port(), {c.arg})));
    const auto got = rx.receive();
    ASSERT_TRUE(got);
    Bytes want = Bytes{}.str("/a/b");
    want.b.insert(want.b.end(), c.expect.b.begin(), c.expect.b.end());
    EXPECT_EQ(*got, want.b);
  }
}

TEST(OscSend, SeveralArgumentsAndNoneDecodeWithLiblo) {
  osc::Output out;
  Listener rx;
  ASSERT_TRUE(out.send(msg("127.0.0.1", rx.port(),
                           {{OscArgKind::int_, 4},
                            {OscArgKind::float_, 0.25},
                            {OscArgType::parse("s"), "x"},
                            {OscArgKind::bool_, true}},
                           "/composition/layers/1/clips/2/connect")));
  auto got = rx.receive();
  ASSERT_TRUE(got);
  // liblo stores its error code here when it returns null, and the assertion prints it.
  int result = 0;
  lo_message m = lo_message_deserialise(got->data(), got->size(), &result);
  ASSERT_NE(m, nullptr) << result;
  // liblo returns the types without the leading comma.
  EXPECT_STREQ(lo_message_get_types(m), "ifsT");
  lo_arg** argv = lo_message_get_argv(m);
  EXPECT_EQ(argv[0]->i, 4);
  EXPECT_EQ(argv[1]->f, 0.25f);
  // The characters lie in place inside the argument, so the address of the first one is the C
  // string.
  EXPECT_STREQ(&argv[2]->s, "x");
  // The argv entries point into the message, so it is freed only after the last check on them.
  lo_message_free(m);

  ASSERT_TRUE(out.send(msg("127.0.0.1", rx.port(), {})));
  got = rx.receive();
  ASSERT_TRUE(got);
  // Without arguments the type tag is still sent, as a lone comma padded to 4 bytes, which makes
  // 12 bytes in all.
  EXPECT_EQ(*got, Bytes{}.str("/a/b").str(",").b);
}

TEST(OscSend, HostRules) {
  osc::Output out;
  Listener rx;
  // Port 0 is refused whatever the host, including the empty host that is accepted below with a
  // real port.
  EXPECT_FALSE(out.send(msg("127.0.0.1", 0, {})));
  EXPECT_FALSE(out.send(msg("", 0, {})));
  // Spaces and tabs around the host are ignored, an empty or blank host means this computer, and
  // the case of "localhost" does not matter.
  for (const char* host : {"  127.0.0.1 ", "", "LocalHost", "localhost", " \t"}) {
    SCOPED_TRACE(host);
    EXPECT_TRUE(out.send(msg(host, rx.port(), {})));
    // Taking each datagram out here also leaves the queue empty for the check at the end that
    // nothing arrives.
    EXPECT_TRUE(rx.receive());
  }
  // A literal IPv6 address is resolved as such; the IPv4 sender cannot reach it.
  const auto v6 = out.resolve("::1", 9000);
  ASSERT_TRUE(v6);
  EXPECT_EQ(v6->text(), "[::1]:9000");
  EXPECT_FALSE(out.send(msg("::1", rx.port(), {})));
  EXPECT_FALSE(rx.receive(std::chrono::milliseconds(50)));
}

TEST(OscResolve, OneLookupPerHostAndNoSendWaitsForIt) {
  Listener rx;
  // Declared before the Output because its lookup function holds references to both variables.
  std::atomic<int> lookups{0};
  std::atomic<bool> release{false};
  osc::Output out({[&](const std::string& host, std::uint16_t port) -> std::optional<osc::Destination> {
                     ++lookups;
                     while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(1));
                     if (host != "mixer.test") return std::nullopt;
                     return loopback(port);
                   },
                   {}});
  const OscMessage m = msg("mixer.test", rx.port(), {{OscArgKind::int_, 1}});
  // While the lookup hangs, sends return at once and drop the message.
  const auto t0 = std::chrono::steady_clock::now();
  EXPECT_FALSE(out.send(m));
  EXPECT_FALSE(out.send(m));
  EXPECT_FALSE(out.send(msg(" mixer.test ", rx.port(), {})));
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(500));
  // Three sends lead to one lookup; " mixer.test " is trimmed to the same key. The count is polled
  // because the lookup runs on another thread.
  EXPECT_TRUE(eventually([&] { return lookups.load() == 1; }));
  EXPECT_TRUE(out.lookup_pending("mixer.test", rx.port()));
  release = true;
  ASSERT_TRUE(eventually([&] { return !out.lookup_pending("mixer.test", rx.port()); }));
  // The first send that leaves: the three before it were dropped, not queued until the address was
  // known.
  EXPECT_TRUE(out.send(m));
  EXPECT_TRUE(rx.receive());
  EXPECT_TRUE(out.send(m));
  EXPECT_EQ(lookups.load(), 1);
  // The same host at another port is another key.
  EXPECT_FALSE(out.send(msg("mixer.test", static_cast<std::uint16_t>(rx.port() + 1), {})));
  EXPECT_TRUE(eventually([&] { return lookups.load() == 2; }));
}

TEST(OscResolve, AFailureIsKeptForFiveSecondsThenTriedAgain) {
  std::atomic<int> lookups{0};
  osc::Output out({[&](const std::string&, std::uint16_t) -> std::optional<osc::Destination> {
                     ++lookups;
                     return std::nullopt;
                   },
                   {}});
  testing::internal::CaptureStderr();
  EXPECT_FALSE(out.resolve("nowhere.test", 7000));
  // The count shows that the lookup ran, and the end of pending shows that its failure is stored.
  // Either one alone could be seen too early.
  ASSERT_TRUE(eventually([&] { return lookups == 1 && !out.lookup_pending("nowhere.test", 7000); }));
  for (int i = 0; i < 20; ++i) EXPECT_FALSE(out.resolve("nowhere.test", 7000));
  // Gives a lookup started by mistake time to show up in the count.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(lookups.load(), 1);
  const std::string err = testing::internal::GetCapturedStderr();
  // One line for 21 calls: the failure is reported when it is found, not each time it is used.
  EXPECT_EQ(err, "[Tamrix] cannot find the computer \"nowhere.test\"\n");
  std::this_thread::sleep_for(std::chrono::milliseconds(5100));
  // Still no address, because this call only starts the second lookup and does not wait for it.
  EXPECT_FALSE(out.resolve("nowhere.test", 7000));
  EXPECT_TRUE(eventually([&] { return lookups.load() == 2; }));
}

TEST(OscResolve, ALookupThatCannotStartLeavesNothingPending) {
  std::atomic<int> starts{0};
  std::atomic<bool> refuse{true};
  std::atomic<int> lookups{0};
  osc::Output out({[&](const std::string&, std::uint16_t port) -> std::optional<osc::Destination> {
                     ++lookups;
                     return loopback(port);
                   },
                   [&](std::function<void()> body) {
                     ++starts;
                     // Returning false tells the Output that no thread was started, so the lookup
                     // body never runs.
                     if (refuse) return false;
                     std::thread(std::move(body)).detach();
                     return true;
                   }});
  EXPECT_FALSE(out.resolve("nothread.test", 9100));
  EXPECT_FALSE(out.lookup_pending("nothread.test", 9100));
  EXPECT_FALSE(out.resolve("nothread.test", 9100));
  // Each call tried to start again at once; a refused start is not held for five seconds like a
  // failed lookup.
  EXPECT_EQ(starts.load(), 2);
  refuse = false;
  EXPECT_FALSE(out.resolve("nothread.test", 9100));
  ASSERT_TRUE(eventually([&] { return out.resolve("nothread.test", 9100).has_value(); }));
  // The repeated calls above shared one lookup, and its result was kept.
  EXPECT_EQ(lookups.load(), 1);
  EXPECT_EQ(out.resolve("nothread.test", 9100)->text(), "127.0.0.1:9100");
}

TEST(OscResolve, SystemLookupTakesTheFirstIpv4Address) {
  const auto d = osc::system_lookup("localhost", 7001);
  ASSERT_TRUE(d);
  EXPECT_EQ(d->addr.ss_family, AF_INET);
  EXPECT_EQ(d->text(), "127.0.0.1:7001");
}

// Each target keeps its host, address and port, even an empty host, but its own arguments are
// replaced by a single float. 1.7 becomes 1.0 and -0.2 becomes 0.0. NaN becomes null, which the
// conversion table above sends as 0.0.
TEST(FloatArgs, HeldToTheUnitRangeWithNanAsNull) {
  const std::vector<OscMessage> in = {
      msg("h", 1, {{OscArgKind::int_, 3}, {OscArgType::parse("s"), "x"}}, "/x"), msg("", 2, {}, "/y")};
  struct Case {
    float v;
    json::Value want;
  };
  for (const Case& c : {Case{1.7f, 1.0}, Case{-0.2f, 0.0}, Case{0.5f, 0.5}, Case{std::nanf(""), nullptr}}) {
    const auto out = osc::float_args_for_targets(in, c.v);
    ASSERT_EQ(out.size(), 2u);
    for (std::size_t i = 0; i < 2; ++i) {
      EXPECT_EQ(out[i].host, in[i].host);
      EXPECT_EQ(out[i].address, in[i].address);
      EXPECT_EQ(out[i].port, in[i].port);
      ASSERT_EQ(out[i].args.size(), 1u);
      EXPECT_EQ(out[i].args[0].type.text(), "float");
      EXPECT_EQ(out[i].args[0].value, c.want);
    }
  }
}
