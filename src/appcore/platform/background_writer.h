// Writes values on a thread of its own so the main loop never waits for the
// disk. Per key, at most one write is in flight and one queued: a newer
// value replaces the queued one, whose callers then learn the result of the
// write that carried the newer value. Results go back to the main context
// the writer was made on.
//
// A value may also be streamed: its first pieces go to the disk while the
// caller still produces the rest. A stream counts as a value of its key only
// once finished; a write of the key before that abandons it.
#pragma once

#include <glib.h>

#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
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

  // A streamed value's pieces as the writer thread sees them.
  class Pieces {
   public:
    virtual ~Pieces() = default;
    // Waits for the next piece; nullptr once the value is complete, or
    // abandoned (then nothing of it may be stored).
    virtual Bytes next() = 0;
    virtual bool abandoned() const = 0;
  };
  // Runs on the writer thread; true when the whole value was stored.
  using StreamFn = std::function<bool(const std::string& key, Pieces& pieces)>;

  struct StreamState;
  // The caller's end of a stream, used on the thread that made the writer.
  // Dropped unfinished, the stream is abandoned.
  class Stream {
   public:
    ~Stream();
    Stream(const Stream&) = delete;
    Stream& operator=(const Stream&) = delete;
    // False once the writer no longer takes this stream (abandoned, or the
    // writer stopped): the caller then writes the value whole.
    bool append(Bytes piece);
    // The value is complete; done as for write(). False as for append, and
    // then done is not kept.
    bool finish(Done done);

   private:
    friend class BackgroundWriter;
    Stream(BackgroundWriter* writer, std::shared_ptr<StreamState> state);
    BackgroundWriter* writer_;
    std::shared_ptr<StreamState> state_;
  };

  // Runs on the writer thread after each write's result is on its way.
  using TidyFn = std::function<void()>;

  explicit BackgroundWriter(WriteFn write, StreamFn stream = {}, TidyFn tidy = {});
  // Finishes every queued write, then stops; streams not finished are
  // abandoned, results not yet delivered are dropped.
  ~BackgroundWriter();
  BackgroundWriter(const BackgroundWriter&) = delete;
  BackgroundWriter& operator=(const BackgroundWriter&) = delete;

  void write(const std::string& key, Bytes value, Done done);
  // The same for a value given as pieces (its joined bytes), written as a
  // finished stream is, without joining them.
  void writePieces(const std::string& key, std::vector<Bytes> pieces, Done done);
  // nullptr when the key already has a write waiting or in flight (the
  // caller writes the value whole once it is complete) or nothing streams.
  std::unique_ptr<Stream> beginStream(const std::string& key);
  // Blocks until nothing is queued or in flight; streams not finished are
  // abandoned first, as their producer is the thread that waits here.
  void drain();

 private:
  struct Slot {
    Bytes value;
    std::vector<Bytes> pieces;  // instead of value
    std::shared_ptr<StreamState> stream;
    std::vector<Done> dones;
  };
  class QueuedPieces;
  class ListedPieces;
  struct Delivery;

  void run();
  // Under the lock.
  void abandonLocked(StreamState& stream);
  void abandonUnfinishedLocked();
  void deliver(std::vector<Done> dones, bool saved);
  // On the writer thread.
  bool writeListed(const std::string& key, const std::vector<Bytes>& pieces);

  WriteFn write_;
  StreamFn stream_;
  TidyFn tidy_;
  GMainContext* context_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
  std::mutex mutex_;
  std::condition_variable wake_;
  std::condition_variable idle_;
  std::condition_variable pieces_;
  std::map<std::string, Slot> queued_;
  size_t inFlight_ = 0;
  std::string inFlightKey_;
  std::shared_ptr<StreamState> inFlightStream_;
  // The callers' ends, told when the writer goes (main thread only).
  std::set<Stream*> streams_;
  bool stopping_ = false;
  std::thread thread_;
};

}  // namespace tamlo::platform
