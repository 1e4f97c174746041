// Several writers upsert in parallel while a reader pages with
// updated_at=gt.W as the delta pull does; the reader must end up with every row.
#include <atomic>
#include <thread>

#include "rest_test_support.h"

namespace tamlo::server::testing {
namespace {

class DeltaConcurrency : public RestTest {
 protected:
  // Each writer upserts `chunks` chunks of `rows` rows, all of this test's user.
  void write(int writers, int chunks, int rows) {
    for (int w = 0; w < writers; ++w) {
      const int id = nextWriter_++;
      ++writersLeft_;
      threads_.emplace_back([this, id, chunks, rows] {
        for (int c = 0; c < chunks; ++c) {
          nlohmann::json chunk = nlohmann::json::array();
          for (int r = 0; r < rows; ++r) {
            chunk.push_back(
                todo("w" + std::to_string(id) + "-" + std::to_string(c) + "-" + std::to_string(r)));
          }
          const Reply reply = post("todos?on_conflict=user_id,id&select=id,updated_at", chunk,
                                   "resolution=merge-duplicates,return=minimal");
          if (reply.status != 201) ++failures_;
        }
        --writersLeft_;
      });
      expected_ += chunks * rows;
    }
  }

  // Pulls until the writers are done, then once more; checks the result.
  void pullUntilDone() {
    std::set<std::string> seen;
    std::string watermark = "1970-01-01T00:00:00.000000+00:00";
    auto pull = [&] {
      // Pages of 1000 ordered by stamp; the watermark is the last stamp read.
      for (;;) {
        const Reply r = get("todos?select=id,updated_at&user_id=eq." + user.id + "&updated_at=gt." +
                            enc(watermark) + "&order=updated_at.asc&limit=1000");
        ASSERT_EQ(r.status, 200) << r.body;
        const auto rows = r.json();
        for (const auto& row : rows) {
          seen.insert(row["id"].get<std::string>());
          const std::string stamp = row["updated_at"];
          EXPECT_GT(stamp, watermark);
          watermark = stamp;
        }
        if (rows.size() < 1000) return;
      }
    };
    while (writersLeft_ > 0) pull();
    for (auto& t : threads_) t.join();
    pull();
    EXPECT_EQ(failures_.load(), 0);
    EXPECT_EQ(seen.size(), static_cast<std::size_t>(expected_));
  }

 private:
  std::vector<std::thread> threads_;
  std::atomic<int> writersLeft_{0};
  std::atomic<int> failures_{0};
  int nextWriter_ = 0;
  int expected_ = 0;
};

TEST_F(DeltaConcurrency, ReaderMissesNoRow) {
  write(4, 15, 10);
  pullUntilDone();
}

// Long writes move their rows to final stamps without the stamp lock while
// short ones go on; two at once also take the path under the lock.
TEST_F(DeltaConcurrency, ReaderMissesNoRowBesideLongWrites) {
  write(2, 3, 700);
  write(3, 20, 5);
  pullUntilDone();
}

}  // namespace
}  // namespace tamlo::server::testing
