// Several writers upsert in parallel while a reader pages with
// updated_at=gt.W as the delta pull does; the reader must end up with every row.
#include <atomic>
#include <thread>

#include "rest_test_support.h"

namespace tamlo::server::testing {
namespace {

using DeltaConcurrency = RestTest;

TEST_F(DeltaConcurrency, ReaderMissesNoRow) {
  constexpr int kWriters = 4;
  constexpr int kChunks = 15;
  constexpr int kRows = 10;
  std::atomic<int> writersLeft{kWriters};
  std::atomic<int> failures{0};
  std::vector<std::thread> writers;
  for (int w = 0; w < kWriters; ++w) {
    writers.emplace_back([&, w] {
      for (int c = 0; c < kChunks; ++c) {
        nlohmann::json chunk = nlohmann::json::array();
        for (int r = 0; r < kRows; ++r) {
          chunk.push_back(todo("w" + std::to_string(w) + "-" + std::to_string(c) + "-" + std::to_string(r)));
        }
        const Reply reply = post("todos?on_conflict=user_id,id&select=id,updated_at", chunk,
                                 "resolution=merge-duplicates,return=minimal");
        if (reply.status != 201) ++failures;
      }
      --writersLeft;
    });
  }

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
  while (writersLeft > 0) pull();
  for (auto& t : writers) t.join();
  pull();
  EXPECT_EQ(failures.load(), 0);
  EXPECT_EQ(seen.size(), static_cast<std::size_t>(kWriters * kChunks * kRows));
}

}  // namespace
}  // namespace tamlo::server::testing
