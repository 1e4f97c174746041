#include "platform/background_writer.h"

#include <fcntl.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/preference_value.h"
#include "support/run_loop.h"

namespace tamlo::platform {
namespace {

// A write function that holds its first write until released.
struct GatedDisk {
  std::mutex mutex;
  std::condition_variable cv;
  bool open = false;
  bool firstStarted = false;
  std::vector<std::string> written;

  // Each saved value lands in a file of its own, as the store's large values do.
  BackgroundWriter::Outcome write(const std::string& key, const StringPieces& pieces) {
    std::string value = joinPieces(pieces).value_or("?");
    std::unique_lock lock(mutex);
    firstStarted = true;
    cv.notify_all();
    cv.wait(lock, [this] { return open; });
    written.push_back(key + "=" + value);
    if (value == "refused") return {};
    const std::shared_ptr<const StoredFile> file = makeFile(value.size());
    files[file.get()] = key + "=" + value;
    return {true, file};
  }
  static std::shared_ptr<const StoredFile> makeFile(size_t size) {
    return std::make_shared<const StoredFile>(::open("/dev/null", O_RDONLY | O_CLOEXEC), size);
  }
  std::map<const StoredFile*, std::string> files;
  void waitForFirst() {
    std::unique_lock lock(mutex);
    cv.wait(lock, [this] { return firstStarted; });
  }
  void release() {
    std::lock_guard lock(mutex);
    open = true;
    cv.notify_all();
  }
};

BackgroundWriter::Bytes bytes(const std::string& s) {
  return std::make_shared<const std::string>(s);
}

BackgroundWriter::WriteFn onDisk(GatedDisk& disk) {
  return [&disk](const std::string& k, const StringPieces& v) { return disk.write(k, v); };
}

// A replaced value's callers learn whether the newer value was saved, but
// not its file: what lies there is not their value.
TEST(BackgroundWriter, ABurstBecomesOneWriteInFlightAndOneQueued) {
  GatedDisk disk;
  struct Result {
    int i;
    bool saved;
    std::string file;  // what the file given back holds, "" for none
  };
  std::vector<Result> results;
  auto record = [&](int i) {
    return [&, i](const BackgroundWriter::Outcome& o) {
      results.push_back({i, o.saved, o.file ? disk.files.at(o.file.get()) : ""});
    };
  };
  {
    BackgroundWriter writer(onDisk(disk));
    writer.write("doc", bytes("v0"), record(0));
    disk.waitForFirst();
    for (int i = 1; i <= 19; ++i) writer.write("doc", bytes("v" + std::to_string(i)), record(i));
    writer.writePieces("doc", {bytes("v"), bytes("2"), bytes("0")}, record(20));
    writer.write("other", bytes("refused"), record(-1));
    disk.release();
    writer.drain();
    ASSERT_TRUE(testing::spinUntil([&] { return results.size() == 22; }, 5000));
  }
  EXPECT_EQ(disk.written, (std::vector<std::string>{"doc=v0", "doc=v20", "other=refused"}));
  for (const Result& r : results) {
    EXPECT_EQ(r.saved, r.i >= 0) << r.i;
    const std::string expected = r.i == 0 ? "doc=v0" : r.i == 20 ? "doc=v20" : "";
    EXPECT_EQ(r.file, expected) << r.i;
  }
}

TEST(BackgroundWriter, StoppingWritesWhatIsQueuedAndDeliversNothingMore) {
  GatedDisk disk;
  disk.release();
  bool called = false;
  {
    BackgroundWriter writer(onDisk(disk));
    writer.write("a", bytes("1"), [&](const auto&) { called = true; });
    writer.write("b", bytes("2"), [&](const auto&) { called = true; });
  }
  testing::drainMainContext();
  EXPECT_EQ(disk.written.size(), 2u);
  EXPECT_FALSE(called) << "results after the writer is gone are dropped";
}

// With nobody iterating the caller's context when a write ends, the result
// must still wait for that context: run on the writer's thread, it raced the
// caller, and a caller already waiting in poll was never woken.
TEST(BackgroundWriter, ResultsRunOnTheCallersContextAndWakeIt) {
  GatedDisk disk;
  disk.release();
  std::atomic<bool> called = false;
  std::thread::id calledOn;
  BackgroundWriter writer(onDisk(disk));
  writer.write("a", bytes("1"), [&](const auto&) {
    calledOn = std::this_thread::get_id();
    called = true;
  });
  writer.drain();
  EXPECT_FALSE(called) << "delivered before the caller's context ran";
  while (!called) g_main_context_iteration(nullptr, TRUE);  // blocks unless woken
  EXPECT_EQ(calledOn, std::this_thread::get_id());
}

}  // namespace
}  // namespace tamlo::platform
