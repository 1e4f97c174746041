#include "platform/background_writer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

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

  bool write(const std::string& key, const std::string& value) {
    std::unique_lock lock(mutex);
    firstStarted = true;
    cv.notify_all();
    cv.wait(lock, [this] { return open; });
    written.push_back(key + "=" + value);
    return value != "refused";
  }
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

TEST(BackgroundWriter, ABurstBecomesOneWriteInFlightAndOneQueued) {
  GatedDisk disk;
  std::vector<std::pair<int, bool>> results;
  {
    BackgroundWriter writer([&](const std::string& k, const std::string& v) { return disk.write(k, v); });
    writer.write("doc", bytes("v0"), [&](bool saved) { results.emplace_back(0, saved); });
    disk.waitForFirst();
    for (int i = 1; i <= 20; ++i) {
      writer.write("doc", bytes("v" + std::to_string(i)),
                   [&, i](bool saved) { results.emplace_back(i, saved); });
    }
    writer.write("other", bytes("refused"), [&](bool saved) { results.emplace_back(-1, saved); });
    disk.release();
    writer.drain();
    ASSERT_TRUE(testing::spinUntil([&] { return results.size() == 22; }, 5000));
  }
  EXPECT_EQ(disk.written, (std::vector<std::string>{"doc=v0", "doc=v20", "other=refused"}));
  for (const auto& [i, saved] : results) EXPECT_EQ(saved, i >= 0) << i;
}

TEST(BackgroundWriter, StoppingWritesWhatIsQueuedAndDeliversNothingMore) {
  GatedDisk disk;
  disk.release();
  bool called = false;
  {
    BackgroundWriter writer([&](const std::string& k, const std::string& v) { return disk.write(k, v); });
    writer.write("a", bytes("1"), [&](bool) { called = true; });
    writer.write("b", bytes("2"), [&](bool) { called = true; });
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
  BackgroundWriter writer([&](const std::string& k, const std::string& v) { return disk.write(k, v); });
  writer.write("a", bytes("1"), [&](bool) {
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
