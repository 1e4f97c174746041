// Writes values on a thread of its own so the main loop never waits for the
// disk. Per key, at most one write is in flight and one queued: a newer
// value replaces the queued one, whose callers then learn the result of the
// write that carried the newer value. Results go back to the main context
// the writer was made on.
#pragma once

#include <glib.h>

#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace tamlo::platform {

class BackgroundWriter {
 public:
  using Bytes = std::shared_ptr<const std::string>;
  // Runs on the writer thread; true when the value was stored.
  using WriteFn = std::function<bool(const std::string& key, const std::string& value)>;
  using Done = std::function<void(bool saved)>;

  explicit BackgroundWriter(WriteFn write);
  // Finishes every queued write, then stops; results not yet delivered are dropped.
  ~BackgroundWriter();
  BackgroundWriter(const BackgroundWriter&) = delete;
  BackgroundWriter& operator=(const BackgroundWriter&) = delete;

  void write(const std::string& key, Bytes value, Done done);
  // Blocks until nothing is queued or in flight.
  void drain();

 private:
  struct Slot {
    Bytes value;
    std::vector<Done> dones;
  };
  struct Delivery;

  void run();
  void deliver(std::vector<Done> dones, bool saved);

  WriteFn write_;
  GMainContext* context_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
  std::mutex mutex_;
  std::condition_variable wake_;
  std::condition_variable idle_;
  std::map<std::string, Slot> queued_;
  size_t inFlight_ = 0;
  bool stopping_ = false;
  std::thread thread_;
};

}  // namespace tamlo::platform
