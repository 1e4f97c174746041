// A stand-in of its own, started with few descriptors and a short idle
// time-out: clients that close kept-alive connections, and clients that open
// connections and leave them silent, never stop it from answering.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <vector>

#include "server/backend/backend_fixture.h"
#include "server/backend/own_server.h"

namespace tamlo::server::testing {
namespace {

constexpr rlim_t kDescriptors = 64;

// A stand-in with few descriptors, a small pool and a short idle time-out.
class LimitedServer : public OwnServer {
 public:
  LimitedServer() : OwnServer({"pool_size = 2\nidle_timeout_s = 1", true, kDescriptors}) {}

  // Sends a keep-alive health check on a new connection and returns the
  // status line, or "" when no answer came in time.
  std::string health(int seconds = 5) const {
    const int fd = connect(seconds);
    if (fd < 0) return {};
    const std::string ask = "GET /_health HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
    std::string answer;
    if (send(fd, ask.data(), ask.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(ask.size())) {
      char buffer[512];
      while (answer.find("\r\n") == std::string::npos) {
        const ssize_t n = recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0) break;
        answer.append(buffer, static_cast<std::size_t>(n));
      }
    }
    close(fd);
    return answer.substr(0, answer.find("\r\n"));
  }
};

TEST(BackendConnections, ManyClosedKeepAliveConnectionsLeaveTheServerAnswering) {
  REQUIRE_BACKEND();
  LimitedServer server;
  ASSERT_GT(server.port(), 0) << "the limited stand-in did not start";
  // Several times the descriptor limit: each connection must be given back.
  for (int i = 0; i < 5 * static_cast<int>(kDescriptors); ++i) {
    ASSERT_EQ(server.health(), "HTTP/1.1 200 OK") << "no answer on connection " << i;
  }
}

TEST(BackendConnections, SilentConnectionsPastTheLimitTimeOutAndTheServerRecovers) {
  REQUIRE_BACKEND();
  LimitedServer server;
  ASSERT_GT(server.port(), 0) << "the limited stand-in did not start";
  // More idle connections than the server has descriptors, all kept open.
  std::vector<int> silent;
  for (int i = 0; i < 2 * static_cast<int>(kDescriptors); ++i) {
    const int fd = server.connect(2);
    if (fd < 0) break;
    silent.push_back(fd);
  }
  ASSERT_GT(silent.size(), kDescriptors);
  ASSERT_EQ(server.health(10), "HTTP/1.1 200 OK") << "the server stopped accepting";
  // The server closed the silent ones: each read ends instead of waiting.
  std::size_t closed = 0;
  for (int fd : silent) {
    char c;
    if (recv(fd, &c, 1, 0) == 0) ++closed;
    close(fd);
  }
  EXPECT_EQ(closed, silent.size());
}

}  // namespace
}  // namespace tamlo::server::testing
