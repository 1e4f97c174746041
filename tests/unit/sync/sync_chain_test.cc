// The sync job chain, paging, owner scope, watermark and the device id.
#include <gtest/gtest.h>

#include <regex>

#include "models/iso_time.h"
#include "platform/clock.h"
#include "platform/log.h"
#include "platform/preference_store.h"
#include "support/forwarding_preference_store.h"
#include "support/run_loop.h"
#include "sync/device_service.h"
#include "sync/sync_chain.h"
#include "sync/sync_paging.h"
#include "sync/sync_store.h"

namespace tamlo::sync {
namespace {

using platform::Completion;
using platform::Task;
using tamlo::testing::runSync;
using tamlo::testing::spinUntil;

// The push job does not start until the failed pull has finished. The pull's exception reaches
// only the pull's own handle, and the busy listener sees one true and then one false across both
// jobs.
TEST(SyncChain, JobsRunInOrderAndFailuresReachOnlyTheirCaller) {
  std::vector<std::string> events;
  std::vector<bool> flips;
  JobChain chain("sync");
  chain.addBusyListener([&](bool busy) { flips.push_back(busy); });
  Completion<void> release;
  auto pull = platform::start(chain.run<int>([&]() -> Task<int> {
    events.push_back("pull starts");
    co_await release;
    events.push_back("pull fails");
    throw std::runtime_error("pull failed");
  }));
  auto push = platform::start(chain.run<int>([&]() -> Task<int> {
    events.push_back("push runs");
    co_return 7;
  }));
  // The test waits until the pull has started, so the push is queued behind a job that is still
  // running.
  spinUntil([&] { return !events.empty(); }, 2000);
  EXPECT_TRUE(chain.isBusy());
  EXPECT_EQ(events, (std::vector<std::string>{"pull starts"}));
  // Releasing the completion lets the pull go on and throw.
  release.resolve();
  ASSERT_TRUE(spinUntil([&] { return push.isDone(); }, 5000));
  EXPECT_EQ(events, (std::vector<std::string>{"pull starts", "pull fails", "push runs"}));
  EXPECT_THROW(pull.get(), std::runtime_error);
  EXPECT_EQ(push.get(), 7);
  EXPECT_FALSE(chain.isBusy());
  // Busy does not flip back to false between the two jobs, so only one pair of flips is recorded.
  EXPECT_EQ(flips, (std::vector<bool>{true, false}));
}

// n rows with ids r000000...; answers key pages or offset pages.
struct FakeTable {
  int64_t rows;
  // When alwaysFull is set, the row count is ignored and every page comes back full. The cap test
  // uses this as an endless table.
  bool alwaysFull = false;
  int requests = 0;
  PageFetch fetch() {
    return [this](const PageRequest& req) -> Task<WireRows> {
      ++requests;
      WireRows page;
      int64_t from = req.offset;
      // Key pages continue after the numeric part of the key. For example, afterKey "r0000999"
      // gives substr "0000999", which is 999, so the page starts at 1000. Without a key, the
      // offset is used.
      if (req.afterKey) from = std::stoll(req.afterKey->substr(1)) + 1;
      for (int64_t i = from; i < from + req.limit && (alwaysFull || i < rows); ++i) {
        char id[32];
        // The numbers are zero-padded to seven digits, so the string order of the ids matches
        // their numeric order.
        std::snprintf(id, sizeof id, "r%07lld", static_cast<long long>(i));
        page.push_back({{"id", id}});
      }
      co_return page;
    };
  }
};

// Expected cases: 999 rows take one request. 1000 rows take two requests. Only 1001 rows produce
// the log line. The cases run for both orderings.
TEST(SyncPaging, PageBoundaries) {
  struct Case {
    int64_t rows;
    int requests;
    const char* log;
  };
  for (const Case& c : {Case{999, 1, ""}, Case{1000, 2, ""},
                        Case{1001, 2, "[paging] todos-full fetched 1001 rows in 2 pages\n"}}) {
    for (const char* order : {"id", "mail_id"}) {
      FakeTable table{c.rows};
      log::Capture capture;
      auto rows = runSync(fetchAllPages(table.fetch(), "todos-full", order));
      EXPECT_EQ(static_cast<int64_t>(rows.size()), c.rows) << order;
      EXPECT_EQ(table.requests, c.requests) << order;
      EXPECT_EQ(capture.text(), c.log) << order;
      std::set<std::string> ids;
      for (const auto& r : rows) ids.insert(r["id"].get<std::string>());
      // A set of distinct ids equal to the row count shows that no id was lost or read twice.
      EXPECT_EQ(static_cast<int64_t>(ids.size()), c.rows) << "no row repeated or skipped";
    }
  }
}

TEST(SyncPaging, RowsSharingAnIdAcrossAPageEdgeAreAllRead) {
  // Ids sorted as the server sorts them; "m" is held by three users and
  // straddles the first page's end.
  std::vector<std::string> ids;
  for (int i = 0; i < 998; ++i) ids.push_back("a" + std::to_string(1000 + i));
  for (int i = 0; i < 3; ++i) ids.push_back("m");
  for (int i = 0; i < 10; ++i) ids.push_back("z" + std::to_string(i));
  PageFetch fetch = [&ids](const PageRequest& req) -> Task<WireRows> {
    WireRows page;
    for (const auto& id : ids) {
      // Ids up to and including afterKey are skipped, so continuing after "m" would lose an "m"
      // row. The expected total, 998 + 3 + 10 = 1011, needs the whole "m" group.
      if (req.afterKey && id <= *req.afterKey) continue;
      if (static_cast<int64_t>(page.size()) == req.limit) break;
      page.push_back({{"id", id}});
    }
    co_return page;
  };
  auto rows = runSync(fetchAllPages(fetch, "todos-full"));
  EXPECT_EQ(rows.size(), ids.size());
}

// Against an endless table, the read stops after 501 requests. Each page yields 999 rows, giving
// 501 × 999 = 500499 rows. The complete-read variant throws PagingCapError instead of returning a
// partial result.
TEST(SyncPaging, CapStopsTheReadAndFailsACompleteRead) {
  FakeTable table{0, true};
  log::Capture capture;
  auto rows = runSync(fetchAllPages(table.fetch(), "todos-full"), 120000);
  // Each full page leaves its last id to the next page, so no row of an id
  // shared by several users is cut off.
  EXPECT_EQ(rows.size(), 501u * 999u);
  EXPECT_EQ(table.requests, 501);
  EXPECT_TRUE(capture.contains("[paging] todos-full aborted at 501000 rows"));
  FakeTable again{0, true};
  EXPECT_THROW(runSync(fetchAllPagesComplete(again.fetch(), "todos-full"), 120000), PagingCapError);
}

// prefs and clock are declared before store, so the store is built on both.
class SyncScope : public ::testing::Test {
 protected:
  std::shared_ptr<platform::PreferenceStore> prefs = platform::makeInMemoryPreferenceStore();
  platform::FakeClock clock;
  SyncStore store{*prefs, clock};
};

// With no teams there is no filter. With teams, the filter has two parts: the user's own rows
// without a team, and rows of the listed teams.
TEST_F(SyncScope, OwnerFilter) {
  EXPECT_FALSE(buildOwnerFilter({}, "u").has_value());
  auto filter = buildOwnerFilter({"t1", "t2"}, "u");
  ASSERT_TRUE(filter);
  ASSERT_EQ(filter->size(), 2u);
  // Values are quoted by the client's one quoting place.
  EXPECT_EQ((*filter)[0].treeText(), "and(user_id.eq.\"u\",owner_team_id.is.null)")
      << "the user's rows of a team left meanwhile went with it";
  EXPECT_EQ((*filter)[1].treeText(), "owner_team_id.in.(\"t1\",\"t2\")");
}

// Only a change of team set counts as changed. Order does not matter, and unreadable stored text
// with no current teams reads as unchanged. Starting with no stored value counts as a change only
// when there are teams now.
TEST_F(SyncScope, TeamScopeChanges) {
  struct Case {
    std::optional<std::string> stored;
    std::vector<std::string> current;
    bool changed;
  };
  for (const Case& c :
       {Case{R"(["b","a"])", {"a", "b"}, false}, Case{std::nullopt, {}, false},
        Case{std::nullopt, {"a"}, true}, Case{"not json", {}, false}, Case{R"(["a"])", {}, true}}) {
    // The key is removed before each case, so a value stored by the previous case cannot carry
    // over.
    prefs->remove(SyncStore::lastPullTeamsKey("u"));
    if (c.stored) prefs->setString(SyncStore::lastPullTeamsKey("u"), *c.stored);
    EXPECT_EQ(store.teamScopeChanged("u", c.current), c.changed) << c.stored.value_or("(none)");
  }
}

TEST_F(SyncScope, Watermark) {
  const int64_t now = clock.nowMs();
  auto iso = [](int64_t ms) { return models::formatIsoTimeUtc(ms); };
  // A "+00:00" offset is stored as "Z", and the microseconds are kept.
  store.saveWatermark("u", "2024-03-01T10:00:00.123456+00:00");
  EXPECT_EQ(prefs->getString(SyncStore::watermarkKey("u")), "2024-03-01T10:00:00.123456Z");
  struct Case {
    std::string stored;
    bool kept;
  };
  // A stamp one second old or one day ahead is kept. One 31 days old, or one that does not parse,
  // is dropped.
  for (const Case& c : {Case{iso(now - 1000), true}, Case{iso(now + 86400000), true},
                        Case{iso(now - 31LL * 86400000), false}, Case{"no date", false}}) {
    prefs->setString(SyncStore::watermarkKey("u"), c.stored);
    EXPECT_EQ(store.watermark("u").has_value(), c.kept) << c.stored;
  }
  // It ages with the clock it was given.
  prefs->setString(SyncStore::watermarkKey("u"), iso(now - 1000));
  // The same stored stamp expires once the fake clock moves 31 days on.
  clock.advance(31LL * 86400000);
  EXPECT_FALSE(store.watermark("u"));
  store.saveLastPullTeams("u", {"t"});
  // Resetting the watermark also clears the stored team list for that user.
  store.resetWatermark("u");
  EXPECT_FALSE(store.watermark("u"));
  EXPECT_FALSE(prefs->containsKey(SyncStore::lastPullTeamsKey("u")));
}

// Counts the writes of a wrapped store.
class CountingStore : public testing::ForwardingPreferenceStore {
 public:
  int writes = 0;

 protected:
  // Removals are not counted, and every write is allowed through.
  bool allowWrite(const std::string&, Write kind) override {
    if (kind != Write::Remove) ++writes;
    return true;
  }
};

// Two concurrent callers share one generated id, and the store is written once. A later service on
// the same store reads the id back without writing.
TEST(DeviceId, MadeOnceSharedByConcurrentCallers) {
  auto store = std::make_shared<CountingStore>();
  DeviceService devices(*store);
  auto first = platform::start(devices.getDeviceId());
  auto second = platform::start(devices.getDeviceId());
  ASSERT_TRUE(spinUntil([&] { return first.isDone() && second.isDone(); }, 5000));
  EXPECT_EQ(first.get(), second.get());
  EXPECT_EQ(store->writes, 1);
  EXPECT_EQ(store->getString(DeviceService::kPreferenceKey), first.get());
  EXPECT_EQ(runSync(devices.getDeviceId()), first.get());
  // Kept in the store: the next start reads the same id.
  DeviceService restarted(*store);
  EXPECT_EQ(runSync(restarted.getDeviceId()), first.get());
  EXPECT_EQ(store->writes, 1);
}

TEST(DeviceId, StoredValueIsUsedAsItIsAndNewIdsAreVersionFour) {
  auto stored = platform::makeInMemoryPreferenceStore();
  // A stored empty string is returned as it is, not replaced with a new id.
  stored->setString(DeviceService::kPreferenceKey, "");
  EXPECT_EQ(runSync(DeviceService(*stored).getDeviceId()), "");
  // The pattern fixes the version digit 4 at the start of the third group and allows only 8, 9, a
  // or b at the start of the fourth. Fifty fresh stores must each give a distinct id of this form.
  const std::regex form("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
  std::set<std::string> ids;
  for (int i = 0; i < 50; ++i) {
    auto fresh = platform::makeInMemoryPreferenceStore();
    ids.insert(runSync(DeviceService(*fresh).getDeviceId()));
  }
  EXPECT_EQ(ids.size(), 50u);
  for (const auto& id : ids) EXPECT_TRUE(std::regex_match(id, form)) << id;
}

}  // namespace
}  // namespace tamlo::sync
