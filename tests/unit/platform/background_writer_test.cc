#include "platform/background_writer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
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

// Records what reaches the disk, in order: "key:piece" for each streamed
// piece as it arrives, "key=value" for a stored value, "key abandoned".
struct PieceDisk {
  std::mutex mutex;
  std::condition_variable cv;
  std::vector<std::string> events;
  bool failStreams = false;

  void record(std::string event) {
    std::lock_guard lock(mutex);
    events.push_back(std::move(event));
    cv.notify_all();
  }
  bool write(const std::string& key, const std::string& value) {
    record(key + "=" + value);
    return true;
  }
  bool stream(const std::string& key, BackgroundWriter::Pieces& pieces) {
    std::string value;
    while (BackgroundWriter::Bytes piece = pieces.next()) {
      record(key + ":" + *piece);
      if (failStreams) return false;
      value += *piece;
    }
    if (pieces.abandoned()) {
      record(key + " abandoned");
      return false;
    }
    return write(key, value);
  }
  bool waitFor(const std::string& event) {
    std::unique_lock lock(mutex);
    return cv.wait_for(lock, std::chrono::seconds(5),
                       [&] { return std::find(events.begin(), events.end(), event) != events.end(); });
  }
  std::vector<std::string> seen() {
    std::lock_guard lock(mutex);
    return events;
  }
};

std::unique_ptr<BackgroundWriter> streamingWriter(PieceDisk& disk) {
  return std::make_unique<BackgroundWriter>(
      [&](const std::string& k, const std::string& v) { return disk.write(k, v); },
      [&](const std::string& k, BackgroundWriter::Pieces& p) { return disk.stream(k, p); });
}

TEST(BackgroundWriter, StreamedPiecesReachTheDiskBeforeTheValueIsComplete) {
  PieceDisk disk;
  auto writer = streamingWriter(disk);
  auto stream = writer->beginStream("doc");
  ASSERT_TRUE(stream);
  ASSERT_TRUE(stream->append(bytes("ab")));
  ASSERT_TRUE(disk.waitFor("doc:ab")) << "the first piece waited for the last";
  ASSERT_TRUE(stream->append(bytes("c")));
  std::optional<bool> saved;
  ASSERT_TRUE(stream->finish([&](bool ok) { saved = ok; }));
  ASSERT_TRUE(testing::spinUntil([&] { return saved.has_value(); }, 5000));
  EXPECT_TRUE(*saved);
  EXPECT_EQ(disk.seen(), (std::vector<std::string>{"doc:ab", "doc:c", "doc=abc"}));
}

// A stream is a value of its key only once finished: whatever comes first
// abandons it, nothing of it is stored, and its producer, told so by append
// or finish, writes the value whole instead.
TEST(BackgroundWriter, AnUnfinishedStreamGivesWay) {
  struct Case {
    const char* name;
    bool failStreams;
    std::function<void(std::unique_ptr<BackgroundWriter>&, std::unique_ptr<BackgroundWriter::Stream>&)> then;
    std::vector<std::string> stored;
  };
  const std::vector<Case> cases = {
      {"a newer write of the key",
       false,
       [](auto& writer, auto&) { writer->write("doc", bytes("newer"), nullptr); },
       {"doc=newer"}},
      {"a drain, whose caller is the producer", false, [](auto& writer, auto&) { writer->drain(); }, {}},
      {"the writer stopping", false, [](auto& writer, auto&) { writer.reset(); }, {}},
      {"the disk failing",
       true,
       [](auto&, auto& stream) {
         ASSERT_TRUE(testing::spinUntil([&] { return !stream->append(bytes("x")); }, 5000));
       },
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PieceDisk disk;
    disk.failStreams = c.failStreams;
    auto writer = streamingWriter(disk);
    auto stream = writer->beginStream("doc");
    ASSERT_TRUE(stream);
    ASSERT_TRUE(stream->append(bytes("old")));
    ASSERT_TRUE(disk.waitFor("doc:old"));
    c.then(writer, stream);
    if (writer) writer->drain();
    EXPECT_FALSE(stream->append(bytes("more")));
    EXPECT_FALSE(stream->finish([](bool) { ADD_FAILURE() << "a result for an abandoned stream"; }));
    stream.reset();
    writer.reset();
    testing::drainMainContext();
    std::vector<std::string> stored;
    for (const std::string& e : disk.seen())
      if (e.find('=') != std::string::npos) stored.push_back(e);
    EXPECT_EQ(stored, c.stored);
  }
}

TEST(BackgroundWriter, ADroppedStreamIsForgottenAndTheNextWriteGoesOn) {
  PieceDisk disk;
  auto writer = streamingWriter(disk);
  auto stream = writer->beginStream("doc");
  ASSERT_TRUE(stream->append(bytes("half")));
  ASSERT_TRUE(disk.waitFor("doc:half"));
  stream.reset();
  writer->write("other", bytes("1"), nullptr);
  writer->drain();
  EXPECT_EQ(disk.seen(), (std::vector<std::string>{"doc:half", "doc abandoned", "other=1"}));
}

// Streaming must not break the bound of one write in flight and one queued:
// a key that already has either is written whole once the value is complete.
TEST(BackgroundWriter, AKeyWithAWriteInFlightOrQueuedIsNotStreamed) {
  GatedDisk disk;
  BackgroundWriter writer([&](const std::string& k, const std::string& v) { return disk.write(k, v); },
                          [](const std::string&, BackgroundWriter::Pieces&) { return true; });
  writer.write("doc", bytes("v0"), nullptr);
  disk.waitForFirst();
  EXPECT_EQ(writer.beginStream("doc"), nullptr) << "in flight";
  writer.write("doc", bytes("v1"), nullptr);
  EXPECT_EQ(writer.beginStream("doc"), nullptr) << "queued";
  EXPECT_NE(writer.beginStream("other"), nullptr);
  disk.release();
  writer.drain();
}

}  // namespace
}  // namespace tamlo::platform
