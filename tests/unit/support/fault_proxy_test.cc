/*
 * Tests FaultProxy, a TCP relay with a switchable mode, placed in front of LineEcho, a loopback
 * server that echoes and records each newline-terminated line. Client connects to the proxy's
 * port, sends lines and reads replies under a five-second receive timeout, turning a reset, a
 * close or a timeout into marker strings. Each test switches modes around open and new connections
 * and checks what the client sees and what reached the backend: pass relays both ways, refuse
 * rejects connects and resets open ones, hang holds bytes until pass, and drop delivers the
 * request and then resets.
 */
#include "support/fault_proxy.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace tamlo::testing {
namespace {

using Mode = FaultProxy::Mode;

// Answers every line it gets with "echo:<line>" and keeps the lines.
class LineEcho {
 public:
  // Binds loopback with port 0, left zero by a{}, so the kernel picks a free port, which
  // getsockname then reads back before the serving thread starts.
  LineEcho() {
    listener_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(listener_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    listen(listener_, 16);
    socklen_t len = sizeof a;
    getsockname(listener_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    thread_ = std::thread([this] { run(); });
  }
  // Sets stop_ and then joins; the 20 ms poll timeout bounds how long the join waits.
  ~LineEcho() {
    stop_ = true;
    thread_.join();
    for (auto& c : conns_) close(c.fd);
    close(listener_);
  }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }
  // Returns a copy taken under the lock, because the serving thread appends concurrently.
  std::vector<std::string> lines() {
    std::lock_guard lock(mutex_);
    return lines_;
  }

 private:
  struct Conn {
    int fd;
    std::string in;
  };
  // Polls the listener and every connection on one thread; fds[i] maps to conns_[i - 1] because
  // the listener sits at index 0.
  void run() {
    while (!stop_) {
      std::vector<pollfd> fds{{listener_, POLLIN, 0}};
      for (auto& c : conns_) fds.push_back({c.fd, POLLIN, 0});
      poll(fds.data(), fds.size(), 20);
      // A new connection is appended after fds was built, so it is polled from the next pass on,
      // which keeps the i - 1 mapping valid.
      if (fds[0].revents & POLLIN) conns_.push_back({accept(listener_, nullptr, nullptr), {}});
      for (size_t i = 1; i < fds.size(); ++i) {
        if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
        Conn& c = conns_[i - 1];
        char buf[256];
        const ssize_t n = recv(c.fd, buf, sizeof buf, 0);
        // Errors and closed peers are skipped; the connection stays in conns_ and is closed only
        // by the destructor.
        if (n <= 0) continue;
        c.in.append(buf, static_cast<size_t>(n));
        // Splits off every complete line; a partial line stays in c.in until its newline arrives.
        for (auto nl = c.in.find('\n'); nl != std::string::npos; nl = c.in.find('\n')) {
          const std::string line = c.in.substr(0, nl);
          c.in.erase(0, nl + 1);
          {
            std::lock_guard lock(mutex_);
            lines_.push_back(line);
          }
          const std::string reply = "echo:" + line + "\n";
          // MSG_NOSIGNAL turns a send to a reset peer into an error return instead of SIGPIPE.
          send(c.fd, reply.data(), reply.size(), MSG_NOSIGNAL);
        }
      }
    }
  }
  int listener_ = -1;
  uint16_t port_ = 0;
  std::vector<Conn> conns_;
  std::mutex mutex_;
  std::vector<std::string> lines_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// A client socket to the proxy; fd < 0 and err set when connect failed.
struct Client {
  int fd = -1;
  int err = 0;
  explicit Client(uint16_t port) {
    fd = socket(AF_INET, SOCK_STREAM, 0);
    // Without this limit a silent proxy would block hear forever; with it, hear returns
    // "<timeout>".
    timeval limit{5, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // On failure the socket is closed and errno kept, so tests can check for ECONNREFUSED.
    if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
      err = errno;
      close(fd);
      fd = -1;
    }
  }
  ~Client() {
    if (fd >= 0) close(fd);
  }
  void say(const std::string& line) const {
    const std::string text = line + "\n";
    send(fd, text.data(), text.size(), MSG_NOSIGNAL);
  }
  // The next line, or "<reset>" / "<closed>" / "<timeout>".
  std::string hear() const {
    std::string got;
    char c = 0;
    for (;;) {
      // Reads one byte at a time so nothing past the newline is consumed.
      const ssize_t n = recv(fd, &c, 1, 0);
      if (n == 1 && c == '\n') return got;
      if (n == 1) {
        got += c;
        continue;
      }
      if (n == 0) return "<closed>";
      // Any other error, including the EAGAIN that the receive timeout produces, is reported as a
      // timeout.
      return errno == ECONNRESET ? "<reset>" : "<timeout>";
    }
  }
  // True when nothing came back within ms (used only where silence is the point).
  bool silentFor(int ms) const {
    pollfd p{fd, POLLIN, 0};
    // poll returns 0 only when the wait ran out with nothing readable.
    return poll(&p, 1, ms) == 0;
  }
};

// Yields in a loop until done holds or five seconds pass, returning false on timeout so an
// assertion can fail the test.
bool waitUntil(const std::function<bool()>& done) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (!done()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::yield();
  }
  return true;
}

TEST(FaultProxy, PassForwardsBothWaysOnOnePortAcrossModes) {
  LineEcho echo;
  FaultProxy proxy(echo.url());
  const Client a(proxy.port());
  a.say("one");
  EXPECT_EQ(a.hear(), "echo:one");
  // The port stays the same after a refusal, so the app's address keeps working.
  proxy.setMode(Mode::refuse);
  proxy.setMode(Mode::pass);
  const Client b(proxy.port());
  b.say("two");
  EXPECT_EQ(b.hear(), "echo:two");
  EXPECT_EQ(proxy.url(), "http://127.0.0.1:" + std::to_string(proxy.port()));
}

TEST(FaultProxy, RefuseFailsNewConnectsAndResetsOpenOnes) {
  LineEcho echo;
  FaultProxy proxy(echo.url());
  const Client open(proxy.port());
  open.say("before");
  ASSERT_EQ(open.hear(), "echo:before");
  proxy.setMode(Mode::refuse);
  // Switching to refuse also resets a connection that was already open.
  EXPECT_EQ(open.hear(), "<reset>");
  const Client refused(proxy.port());
  EXPECT_EQ(refused.fd, -1);
  EXPECT_EQ(refused.err, ECONNREFUSED);
}

TEST(FaultProxy, HangKeepsTheBytesAndDeliversThemWhenPassing) {
  LineEcho echo;
  FaultProxy proxy(echo.url(), Mode::hang);
  const Client a(proxy.port());
  ASSERT_GE(a.fd, 0);
  a.say("held");
  // Five bytes is "held" plus its newline; waiting for them shows the proxy read the data and is
  // holding it.
  ASSERT_TRUE(waitUntil([&] { return proxy.heldBytes() == 5; }));
  EXPECT_TRUE(echo.lines().empty());
  // While hanging, nothing reaches the backend and nothing comes back.
  EXPECT_TRUE(a.silentFor(100));
  proxy.setMode(Mode::pass);
  EXPECT_EQ(a.hear(), "echo:held");
  EXPECT_EQ(echo.lines(), std::vector<std::string>{"held"});
}

TEST(FaultProxy, DropCutsOpenConnectionsAndNewAnswersAfterTheRequestLanded) {
  LineEcho echo;
  FaultProxy proxy(echo.url());
  const Client open(proxy.port());
  open.say("first");
  ASSERT_EQ(open.hear(), "echo:first");
  proxy.setMode(Mode::drop);
  EXPECT_EQ(open.hear(), "<reset>");

  const Client late(proxy.port());
  ASSERT_GE(late.fd, 0);
  late.say("landed");
  // The backend got the write; the client only sees the connection go.
  EXPECT_EQ(late.hear(), "<reset>");
  EXPECT_EQ(echo.lines(), (std::vector<std::string>{"first", "landed"}));
  // Two connections were accepted: open and late.
  EXPECT_EQ(proxy.accepted(), 2u);
}

}  // namespace
}  // namespace tamlo::testing
