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

#include "platform/preference_store.h"

namespace tamlo::platform {

class BackgroundWriter {
 public:
  using Bytes = std::shared_ptr<const std::string>;
  struct Outcome {
    bool saved = false;
    // The file now holding the value, when it went to a file of its own.
    // Given only to the callers of the write that carried that value: a
    // replaced value's callers learn only whether the newer one was saved.
    std::shared_ptr<const StoredFile> file;
  };
  // Runs on the writer thread; the value is the pieces' bytes joined.
  using WriteFn = std::function<Outcome(const std::string& key, const StringPieces& value)>;
  using Done = std::function<void(const Outcome&)>;
  // Runs on the writer thread after each write's result is on its way.
  using TidyFn = std::function<void()>;

  explicit BackgroundWriter(WriteFn write, TidyFn tidy = {});
  // Finishes every queued write, then stops; results not yet delivered are
  // dropped.
  ~BackgroundWriter();
  BackgroundWriter(const BackgroundWriter&) = delete;
  BackgroundWriter& operator=(const BackgroundWriter&) = delete;

  void write(const std::string& key, Bytes value, Done done);
  void writePieces(const std::string& key, StringPieces pieces, Done done);
  // Blocks until nothing is queued or in flight.
  void drain();

 private:
  struct Slot {
    StringPieces pieces;
    Done carrier;                // the caller whose value this is
    std::vector<Done> replaced;  // callers of values it replaced
  };
  struct Delivery;

  void run();
  void deliver(Slot slot, const Outcome& outcome);

  WriteFn write_;
  TidyFn tidy_;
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
