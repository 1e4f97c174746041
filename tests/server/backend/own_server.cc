#include "own_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

namespace tamlo::server::testing {
namespace {

std::string env(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

void limitDescriptors(gpointer data) {
  const rlim_t n = *static_cast<rlim_t*>(data);
  const rlimit limit{n, n};
  setrlimit(RLIMIT_NOFILE, &limit);
}

}  // namespace

OwnServer::OwnServer(const Options& options) {
  const char* bin = std::getenv("TAMLO_TEST_BINARY_DIR");
  const char* db = std::getenv("TAMLO_TEST_DATABASE_URL");
  if (bin == nullptr || db == nullptr) return;
  char tmpl[] = "/tmp/tamlo-own-server.XXXXXX";
  if (mkdtemp(tmpl) == nullptr) return;
  dir_ = tmpl;
  const std::string ready = dir_ + "/ready";
  const std::string config = dir_ + "/backend.conf";
  std::ofstream(config) << "listen = 127.0.0.1:0\ndatabase_url = " << db
                        << "\njwt_secret = " << env("TAMLO_JWT_SECRET")
                        << "\nanon_key = " << env("TAMLO_BACKEND_ANON_KEY")
                        << "\nservice_key = " << env("TAMLO_BACKEND_SERVICE_KEY") << "\ndata_dir = " << dir_
                        << "\n"
                        << options.settings << "\n";
  std::filesystem::permissions(config,
                               std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  GSubprocessLauncher* launcher = g_subprocess_launcher_new(G_SUBPROCESS_FLAGS_STDOUT_SILENCE);
  rlim_t descriptors = options.descriptors;
  if (descriptors != 0)
    g_subprocess_launcher_set_child_setup(launcher, &limitDescriptors, &descriptors, nullptr);
  const std::string exe = std::string(bin) + "/bin/tamlo-backend";
  process_ =
      g_subprocess_launcher_spawn(launcher, nullptr, exe.c_str(), "--config", config.c_str(), "--ready-file",
                                  ready.c_str(), options.testHooks ? "--test-hooks" : nullptr, nullptr);
  g_object_unref(launcher);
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
    g_subprocess_wait(process_, nullptr, nullptr);
    g_object_unref(process_);
  }
  if (!dir_.empty()) std::filesystem::remove_all(dir_);
}

int OwnServer::connect(int seconds) const {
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

UseServer::UseServer(const std::string& url) : previous_(env("TAMLO_BACKEND_URL")) {
  setenv("TAMLO_BACKEND_URL", url.c_str(), 1);
}

UseServer::~UseServer() {
  setenv("TAMLO_BACKEND_URL", previous_.c_str(), 1);
}

}  // namespace tamlo::server::testing
