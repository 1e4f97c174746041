// Connections: clients that close kept-alive connections, open connections
// and leave them silent, send their requests a byte at a time or hold many
// connections at once never stop the stand-in from answering others.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <thread>
#include <vector>

#include "server/backend/backend_fixture.h"
#include "server/backend/own_server.h"

namespace tamlo::server::testing {
namespace {

constexpr rlim_t kDescriptors = 64;

// Sends a keep-alive health check on a new connection and returns the status
// line, or "" when no answer came in time.
std::string healthOf(int port, const std::string& from = "127.0.0.1", int seconds = 5) {
  const int fd = connectTo(port, from, seconds);
  if (fd < 0) return {};
  const std::string line =
      sendAll(fd, "GET /_health HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n") ? statusLine(fd) : std::string();
  close(fd);
  return line;
}

// A stand-in with few descriptors, a small pool and a short idle time-out.
class LimitedServer : public OwnServer {
 public:
  LimitedServer() : OwnServer({"pool_size = 2\nidle_timeout_s = 1", true, kDescriptors}) {}

  std::string health(int seconds = 5) const { return healthOf(port(), "127.0.0.1", seconds); }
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

TEST(BackendConnections, HeadsThatTrickleInTimeOutWith408) {
  REQUIRE_BACKEND();
  OwnServer server({"header_timeout_s = 1", true, 0});
  ASSERT_TRUE(server.started());
  const int fd = server.connect();
  ASSERT_GE(fd, 0);
  ASSERT_TRUE(sendAll(fd, "GET /_health HTTP/1.1\r\nHost: 127.0.0.1\r\n"));
  // A header line every 200 ms keeps the connection busy but never ends the head.
  std::string answer;
  for (int i = 0; i < 25 && answer.empty(); ++i) {
    sendAll(fd, "X-Slow: " + std::to_string(i) + "\r\n");
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 200) > 0) answer = statusLine(fd);
  }
  close(fd);
  EXPECT_EQ(answer, "HTTP/1.1 408 Request Timeout");
}

TEST(BackendConnections, BodiesThatTrickleInAreCutOff) {
  REQUIRE_BACKEND();
  OwnServer server({"body_timeout_s = 1", true, 0});
  ASSERT_TRUE(server.started());
  const int fd = server.connect();
  ASSERT_GE(fd, 0);
  ASSERT_TRUE(sendAll(fd, "POST /functions/v1/test-echo HTTP/1.1\r\nHost: 127.0.0.1\r\napikey: " + anonKey() +
                              "\r\nContent-Length: 1000\r\n\r\n{"));
  bool closed = false;
  for (int i = 0; i < 25 && !closed; ++i) {
    sendAll(fd, " ");
    closed = closedWithin(fd, 0) || closedWithin(fd, 1);
  }
  close(fd);
  EXPECT_TRUE(closed) << "a body sent a byte at a time kept its connection";
}

TEST(BackendConnections, OneAddressHoldsAtMostItsConnections) {
  REQUIRE_BACKEND();
  OwnServer server({"max_connections_per_address = 3\nheader_timeout_s = 30", true, 0});
  ASSERT_TRUE(server.started());
  std::vector<int> held;
  for (int i = 0; i < 3; ++i) held.push_back(server.connect());
  // The fourth from the same address is refused at once; another address is not.
  const int fourth = server.connect();
  EXPECT_EQ(statusLine(fourth), "HTTP/1.1 429 Too Many Requests");
  close(fourth);
  EXPECT_EQ(healthOf(server.port(), "127.0.0.2"), "HTTP/1.1 200 OK");
  // Once one is closed, the address may connect again.
  close(held.back());
  held.pop_back();
  std::string line;
  for (int i = 0; i < 50 && line != "HTTP/1.1 200 OK"; ++i) {
    line = healthOf(server.port());
    if (line != "HTTP/1.1 200 OK") std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_EQ(line, "HTTP/1.1 200 OK");
  for (int fd : held) close(fd);
}

TEST(BackendConnections, OverlongRequestLinesAndHeadersAnswer414And431) {
  REQUIRE_BACKEND();
  const int port = portOf(backendUrl());
  struct Case {
    std::string request;
    std::string status;
  };
  const std::string big(70 * 1024, 'a');
  const std::vector<Case> cases = {
      {"GET /rest/v1/todos?select=" + big + " HTTP/1.1\r\nHost: x\r\n\r\n", "HTTP/1.1 414 URI Too Long"},
      {"GET /_health HTTP/1.1\r\nHost: x\r\nX-Big: " + big + "\r\n\r\n",
       "HTTP/1.1 431 Request Header Fields Too Large"},
  };
  for (const auto& c : cases) {
    const int fd = connectTo(port);
    ASSERT_GE(fd, 0);
    sendAll(fd, c.request);
    EXPECT_EQ(statusLine(fd), c.status);
    close(fd);
  }
}

TEST(BackendConnections, BodiesAreRefusedBeforeTheyAreRead) {
  REQUIRE_BACKEND();
  OwnServer server({"max_body_bytes = 4096", true, 0});
  ASSERT_TRUE(server.started());
  struct Case {
    std::string name;
    std::string head;  // sent without the body it announces
    std::string body;  // what follows, short of the end
    std::string status;
    std::string errorKey;  // a key of the API's error object
  };
  const std::string key = "apikey: " + anonKey() + "\r\n";
  const std::string chunk = "1000\r\n" + std::string(4096, 'x') + "\r\n";
  const std::vector<Case> cases = {
      {"chunked without a key",
       "POST /rest/v1/todos HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n", "",
       "HTTP/1.1 401 Unauthorized", "hint"},
      {"upload without a key",
       "POST /storage/v1/object/attachments/a/b HTTP/1.1\r\nHost: x\r\nContent-Length: 100\r\n\r\n", "",
       "HTTP/1.1 401 Unauthorized", "statusCode"},
      {"sign-up without a key", "POST /auth/v1/signup HTTP/1.1\r\nHost: x\r\nContent-Length: 100\r\n\r\n", "",
       "HTTP/1.1 401 Unauthorized", "error_code"},
      {"unknown route", "POST /nowhere HTTP/1.1\r\nHost: x\r\n" + key + "Content-Length: 100\r\n\r\n", "",
       "HTTP/1.1 404 Not Found", "code"},
      {"chunked past the limit",
       "POST /rest/v1/todos HTTP/1.1\r\nHost: x\r\n" + key + "Transfer-Encoding: chunked\r\n\r\n",
       chunk + chunk, "HTTP/1.1 413 Payload Too Large", "code"},
  };
  for (const auto& c : cases) {
    const int fd = server.connect();
    ASSERT_GE(fd, 0);
    sendAll(fd, c.head + c.body);
    const std::string answer = readAnswer(fd);
    close(fd);
    EXPECT_EQ(answer.substr(0, answer.find("\r\n")), c.status) << c.name;
    const auto error = nlohmann::json::parse(answer.substr(answer.find("\r\n\r\n") + 4), nullptr, false);
    EXPECT_TRUE(error.is_object() && error.contains(c.errorKey)) << c.name << ": " << answer;
  }
}

}  // namespace
}  // namespace tamlo::server::testing
