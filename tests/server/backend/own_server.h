// A stand-in of a test's (or a benchmark's) own on the throwaway database,
// started with the settings it needs (small limits, other switches). Same
// secret and keys as the shared one (from the TAMLO_* variables), so users and
// tokens work on both.
#pragma once

#include <gio/gio.h>
#include <sys/resource.h>

#include <string>

namespace tamlo::server::testing {

class OwnServer {
 public:
  struct Options {
    std::string settings;  // extra "key = value" lines
    bool testHooks = true;
    rlim_t descriptors = 0;  // open-file limit of the process; 0 keeps the inherited one
  };

  explicit OwnServer(const Options& options);
  ~OwnServer();
  OwnServer(const OwnServer&) = delete;
  OwnServer& operator=(const OwnServer&) = delete;

  bool started() const { return port_ > 0; }
  const std::string& url() const { return url_; }
  const std::string& dir() const { return dir_; }
  int port() const { return port_; }

  // A connected socket to the server whose reads and writes give up after
  // `seconds`; -1 on failure.
  int connect(int seconds = 5) const;

 private:
  GSubprocess* process_ = nullptr;
  std::string dir_;
  std::string url_;
  int port_ = 0;
};

// A socket connected to 127.0.0.1:`port` from the local address `from`, whose
// reads and writes give up after `seconds`; -1 on failure.
int connectTo(int port, const std::string& from = "127.0.0.1", int seconds = 5);
// The port of a URL like http://127.0.0.1:54321.
int portOf(const std::string& url);
// Sends all of `bytes`; false when the connection refused them.
bool sendAll(int fd, const std::string& bytes);
// The status line of the answer on `fd` ("" when none came before the socket's
// time-out or the connection ended).
std::string statusLine(int fd);
// The whole answer on `fd` (head and the body its Content-Length announces),
// or what came before the socket's time-out or the end of the connection.
std::string readAnswer(int fd);
// Whether the server ends the connection (EOF or reset) within `seconds`,
// reading and dropping whatever it sends first.
bool closedWithin(int fd, int seconds);

// Points request() and the helpers built on it at another server while alive.
class UseServer {
 public:
  explicit UseServer(const std::string& url);
  ~UseServer();
  UseServer(const UseServer&) = delete;
  UseServer& operator=(const UseServer&) = delete;

 private:
  std::string previous_;
};

}  // namespace tamlo::server::testing
