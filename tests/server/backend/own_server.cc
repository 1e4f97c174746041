/*
 * Runs a private backend process for one test with a generated config in a temporary directory,
 * and waits until the process writes its address to a ready file; destruction sends SIGTERM, waits
 * for the exit and deletes the directory. The free helpers open loopback sockets with per-call
 * send and receive time-outs and exchange raw HTTP on them: sending whole buffers, reading a
 * status line or an answer bounded by its Content-Length, and watching for the server to hang up.
 * UseServer replaces TAMLO_BACKEND_URL for its lifetime and writes the earlier value back
 * afterwards.
 */
#include "own_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

namespace tamlo::server::testing {
namespace {

// An unset variable becomes "", so its config line gets an empty value instead of the start
// failing.
std::string env(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

// Runs in the child before the backend executable starts and sets both the soft and hard open-file
// limits to the value `data` points at, the constructor's local `descriptors`, which is still
// alive while the spawn call runs.
void limitDescriptors(gpointer data) {
  const rlim_t n = *static_cast<rlim_t*>(data);
  const rlimit limit{n, n};
  setrlimit(RLIMIT_NOFILE, &limit);
}

}  // namespace

// When either variable is unset or the directory cannot be made, the constructor returns with
// port_ 0, so started() reports false.
OwnServer::OwnServer(const Options& options) {
  const char* bin = std::getenv("TAMLO_TEST_BINARY_DIR");
  const char* db = std::getenv("TAMLO_TEST_DATABASE_URL");
  if (bin == nullptr || db == nullptr) return;
  // mkdtemp rewrites the XXXXXX in place, which is why the template is a writable array and not a
  // string literal.
  char tmpl[] = "/tmp/tamlo-own-server.XXXXXX";
  if (mkdtemp(tmpl) == nullptr) return;
  dir_ = tmpl;
  const std::string ready = dir_ + "/ready";
  const std::string config = dir_ + "/backend.conf";
  // Port 0 lets the kernel choose a free port; the real address only becomes known through the
  // ready file. The temporary stream is flushed and closed at the end of this statement, before
  // the permissions change.
  std::ofstream(config) << "listen = 127.0.0.1:0\ndatabase_url = " << db
                        << "\njwt_secret = " << env("TAMLO_JWT_SECRET")
                        << "\nanon_key = " << env("TAMLO_BACKEND_ANON_KEY")
                        << "\nservice_key = " << env("TAMLO_BACKEND_SERVICE_KEY") << "\ndata_dir = " << dir_
                        << "\n"
                        << options.settings << "\n";
  // The file holds the JWT secret and service key, so only the owner may read or write it.
  std::filesystem::permissions(config,
                               std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  GSubprocessLauncher* launcher = g_subprocess_launcher_new(G_SUBPROCESS_FLAGS_STDOUT_SILENCE);
  rlim_t descriptors = options.descriptors;
  if (descriptors != 0)
    g_subprocess_launcher_set_child_setup(launcher, &limitDescriptors, &descriptors, nullptr);
  const std::string exe = std::string(bin) + "/bin/tamlo-backend";
  // With testHooks false, the nullptr in that slot ends the argument list early, so no hook flag
  // is passed; a failed spawn leaves process_ null and skips the wait below.
  process_ =
      g_subprocess_launcher_spawn(launcher, nullptr, exe.c_str(), "--config", config.c_str(), "--ready-file",
                                  ready.c_str(), options.testHooks ? "--test-hooks" : nullptr, nullptr);
  g_object_unref(launcher);
  // Up to 400 tries with 25 ms pauses, about ten seconds, stopping as soon as the first line of
  // the ready file is non-empty.
  for (int i = 0; i < 400 && process_ != nullptr && url_.empty(); ++i) {
    std::ifstream in(ready);
    std::getline(in, url_);
    if (url_.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(25));
  }
  const auto colon = url_.rfind(':');
  if (colon != std::string::npos) port_ = std::atoi(url_.c_str() + colon + 1);
}

OwnServer::~OwnServer() {
  if (process_ != nullptr) {
    g_subprocess_send_signal(process_, SIGTERM);
    // Waiting for the exit before deleting the directory keeps the server from writing into it
    // while it is being removed.
    g_subprocess_wait(process_, nullptr, nullptr);
    g_object_unref(process_);
  }
  if (!dir_.empty()) std::filesystem::remove_all(dir_);
}

int OwnServer::connect(int seconds) const {
  return connectTo(port_, "127.0.0.1", seconds);
}

// Binding to `from` with port 0 before connecting makes the connection come from that chosen local
// address; the time-outs apply to each single send and receive call, not to the whole exchange.
int connectTo(int port, const std::string& from, int seconds) {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return -1;
  const timeval timeout{seconds, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
  setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
  sockaddr_in local{};
  local.sin_family = AF_INET;
  inet_pton(AF_INET, from.c_str(), &local.sin_addr);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  inet_pton(AF_INET, "127.0.0.1", &address.sin_addr);
  if (bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0 ||
      ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

// Parses like the constructor: digits after the last colon, and 0 when the string has no colon.
int portOf(const std::string& url) {
  const auto colon = url.rfind(':');
  return colon == std::string::npos ? 0 : std::atoi(url.c_str() + colon + 1);
}

// MSG_NOSIGNAL turns a write to a closed peer into an error return instead of a SIGPIPE that would
// end the test process; the loop resends whatever a partial send left over.
bool sendAll(int fd, const std::string& bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

std::string statusLine(int fd) {
  std::string answer;
  char buffer[512];
  // When the time-out or end of connection comes before any CRLF, the find below is npos and
  // whatever arrived is returned whole.
  while (answer.find("\r\n") == std::string::npos) {
    const ssize_t n = recv(fd, buffer, sizeof buffer, 0);
    if (n <= 0) break;
    answer.append(buffer, static_cast<std::size_t>(n));
  }
  return answer.substr(0, answer.find("\r\n"));
}

// Once the blank line ending the head arrives, a case-sensitive Content-Length header inside the
// head decides completeness: with the head ending at offset 100 and length 20, 124 bytes are
// needed. Without that header, reading continues until the time-out or the end of the connection.
std::string readAnswer(int fd) {
  std::string answer;
  char buffer[4096];
  for (;;) {
    const auto head = answer.find("\r\n\r\n");
    if (head != std::string::npos) {
      const auto length = answer.find("Content-Length: ");
      if (length != std::string::npos && length < head &&
          answer.size() >= head + 4 + std::stoul(answer.substr(length + 16))) {
        return answer;
      }
    }
    const ssize_t n = recv(fd, buffer, sizeof buffer, 0);
    if (n <= 0) return answer;
    answer.append(buffer, static_cast<std::size_t>(n));
  }
}

// Polls in 100 ms slices until the deadline, draining and discarding data without blocking; a
// zero-byte read (EOF) or any error other than "would block" (such as a reset) counts as closed.
bool closedWithin(int fd, int seconds) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  char buffer[4096];
  while (std::chrono::steady_clock::now() < end) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 100) <= 0) continue;
    const ssize_t n = recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
    if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK)) return true;
  }
  return false;
}

UseServer::UseServer(const std::string& url) : previous_(env("TAMLO_BACKEND_URL")) {
  setenv("TAMLO_BACKEND_URL", url.c_str(), 1);
}

UseServer::~UseServer() {
  // Writes back the value read at construction, which is an empty string when the variable was
  // unset before.
  setenv("TAMLO_BACKEND_URL", previous_.c_str(), 1);
}

}  // namespace tamlo::server::testing
