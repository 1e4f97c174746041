// A loopback TCP proxy in front of the stand-in (or any TCP service) whose
// network a test can break while the app runs: hand the app url() as
// TAMLO_BACKEND_URL and switch the mode at any moment. Plain HTTP and the
// realtime websocket both pass through it. It runs on a thread of its own,
// so it keeps working while a test blocks or spins another main loop.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <list>
#include <mutex>
#include <string>
#include <thread>

namespace tamlo::testing {

class FaultProxy {
 public:
  enum class Mode {
    // Bytes flow both ways; connections held by `hang` resume.
    pass,
    // Nothing listens on the port (connect fails at once); open connections
    // are reset.
    refuse,
    // Connections are accepted and their bytes kept, but nothing is forwarded
    // or answered (a black-holed network). Back in `pass`, the kept bytes go on.
    hang,
    // Open connections are reset at once; new ones carry the request to the
    // backend and are reset when its answer starts (the write may have landed,
    // the client never hears of it).
    drop,
  };

  // upstream: "http://127.0.0.1:PORT" (a path after it is ignored); empty
  // means TAMLO_BACKEND_URL.
  explicit FaultProxy(const std::string& upstream = {}, Mode mode = Mode::pass);
  ~FaultProxy();
  FaultProxy(const FaultProxy&) = delete;
  FaultProxy& operator=(const FaultProxy&) = delete;

  // "http://127.0.0.1:<port>": the same port in every mode.
  std::string url() const;
  uint16_t port() const { return port_; }

  // Returns once the proxy acts in the new mode (resets done, listener
  // closed or open again).
  void setMode(Mode mode);
  Mode mode() const { return mode_.load(); }

  // Connections accepted so far, and bytes from clients held by `hang` now.
  size_t accepted() const { return accepted_.load(); }
  size_t heldBytes() const { return held_.load(); }

 private:
  struct Link;
  void run();
  void apply(Mode mode);
  bool openListener();
  void acceptOne();
  void serve(Link& link, short clientEvents, short upstreamEvents);
  void resetAll();
  void wake();

  std::string upstreamHost_ = "127.0.0.1";
  uint16_t upstreamPort_ = 0;
  uint16_t port_ = 0;
  int listener_ = -1;
  int wakeRead_ = -1, wakeWrite_ = -1;
  std::list<Link> links_;  // proxy thread only

  std::atomic<Mode> mode_;
  std::atomic<size_t> accepted_{0}, held_{0};
  std::atomic<bool> stop_{false};
  std::mutex mutex_;
  std::condition_variable applied_;
  Mode wanted_;
  uint64_t asked_ = 0, done_ = 0;
  std::thread thread_;
};

}  // namespace tamlo::testing
