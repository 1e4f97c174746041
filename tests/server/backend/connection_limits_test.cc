// A stand-in of its own, started with few descriptors and a short idle
// time-out: clients that close kept-alive connections, and clients that open
// connections and leave them silent, never stop it from answering.
#include <arpa/inet.h>
#include <gio/gio.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>
#include <vector>

#include "server/backend/backend_fixture.h"

namespace tamlo::server::testing {
namespace {

constexpr rlim_t kDescriptors = 64;

void limitDescriptors(gpointer) {
  const rlimit limit{kDescriptors, kDescriptors};
  setrlimit(RLIMIT_NOFILE, &limit);
}

class LimitedServer {
 public:
  LimitedServer() {
    const char* bin = std::getenv("TAMLO_TEST_BINARY_DIR");
    const char* db = std::getenv("TAMLO_TEST_DATABASE_URL");
    if (bin == nullptr || db == nullptr) return;
    char tmpl[] = "/tmp/tamlo-limited.XXXXXX";
    if (mkdtemp(tmpl) == nullptr) return;
    dir_ = tmpl;
    const std::string ready = dir_ + "/ready";
    const std::string config = dir_ + "/backend.conf";
    std::ofstream(config) << "listen = 127.0.0.1:0\ndatabase_url = " << db << "\njwt_secret = " << jwtSecret()
                          << "\ndata_dir = " << dir_ << "\npool_size = 2\nidle_timeout_s = 1\n";
    std::filesystem::permissions(config,
                                 std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    GSubprocessLauncher* launcher = g_subprocess_launcher_new(G_SUBPROCESS_FLAGS_STDOUT_SILENCE);
    g_subprocess_launcher_set_child_setup(launcher, &limitDescriptors, nullptr, nullptr);
    const std::string exe = std::string(bin) + "/bin/tamlo-backend";
    process_ = g_subprocess_launcher_spawn(launcher, nullptr, exe.c_str(), "--config", config.c_str(),
                                           "--ready-file", ready.c_str(), nullptr);
    g_object_unref(launcher);
    std::string url;
    for (int i = 0; i < 400 && process_ != nullptr && url.empty(); ++i) {
      std::ifstream in(ready);
      std::getline(in, url);
      if (url.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    const auto colon = url.rfind(':');
    if (colon != std::string::npos) port_ = std::atoi(url.c_str() + colon + 1);
  }
  ~LimitedServer() {
    if (process_ != nullptr) {
      g_subprocess_send_signal(process_, SIGTERM);
      g_subprocess_wait(process_, nullptr, nullptr);
      g_object_unref(process_);
    }
    if (!dir_.empty()) std::filesystem::remove_all(dir_);
  }
  int port() const { return port_; }

  // A connected socket whose connect and reads give up after `seconds`; -1 on failure.
  int connect(int seconds = 5) const {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) return -1;
    const timeval timeout{seconds, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port_));
    inet_pton(AF_INET, "127.0.0.1", &address.sin_addr);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
      close(fd);
      return -1;
    }
    return fd;
  }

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

 private:
  GSubprocess* process_ = nullptr;
  std::string dir_;
  int port_ = 0;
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
