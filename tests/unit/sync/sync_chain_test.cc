// The sync job chain, paging, owner scope, watermark and the device id.
#include <gtest/gtest.h>

#include <regex>

#include "platform/log.h"
#include "platform/preference_store.h"
#include "support/forwarding_preference_store.h"
#include "support/run_loop.h"
#include "support/sync_env.h"
#include "sync/device_service.h"
#include "sync/sync_service.h"
#include "teams/team_access.h"

namespace tamlo {
namespace {

using platform::Completion;
using platform::Task;
using tamlo::testing::runSync;
using tamlo::testing::spinUntil;

TEST(SyncChain, JobsRunInOrderAndFailuresReachOnlyTheirCaller) {
  std::vector<std::string> events;
  std::vector<bool> flips;
  auto listener = SyncService::addSyncingListener([&](bool busy) { flips.push_back(busy); });
  Completion<void> release;
  auto pull = platform::start(SyncService::_runExclusive<int>([&]() -> Task<int> {
    events.push_back("pull starts");
    co_await release;
    events.push_back("pull fails");
    throw std::runtime_error("pull failed");
  }));
  auto push = platform::start(SyncService::_runExclusive<int>([&]() -> Task<int> {
    events.push_back("push runs");
    co_return 7;
  }));
  spinUntil([&] { return !events.empty(); }, 2000);
  EXPECT_TRUE(SyncService::isSyncing());
  EXPECT_EQ(events, (std::vector<std::string>{"pull starts"}));
  release.resolve();
  ASSERT_TRUE(spinUntil([&] { return push.isDone(); }, 5000));
  EXPECT_EQ(events, (std::vector<std::string>{"pull starts", "pull fails", "push runs"}));
  EXPECT_THROW(pull.get(), std::runtime_error);
  EXPECT_EQ(push.get(), 7);
  EXPECT_FALSE(SyncService::isSyncing());
  EXPECT_EQ(flips, (std::vector<bool>{true, false}));
  SyncService::removeSyncingListener(listener);
}

// n rows with ids r000000...; answers key pages or offset pages.
struct FakeTable {
  int64_t rows;
  bool alwaysFull = false;
  int requests = 0;
  PageFetch fetch() {
    return [this](const PageRequest& req) -> Task<::tamlo::SyncRows> {
      ++requests;
      ::tamlo::SyncRows page;
      int64_t from = req.offset;
      if (req.afterKey) from = std::stoll(req.afterKey->substr(1)) + 1;
      for (int64_t i = from; i < from + req.limit && (alwaysFull || i < rows); ++i) {
        char id[16];
        std::snprintf(id, sizeof id, "r%07lld", static_cast<long long>(i));
        page.push_back({{"id", id}});
      }
      co_return page;
    };
  }
};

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
      auto rows = runSync(SyncService::fetchAllPages(table.fetch(), "todos-full", order));
      EXPECT_EQ(static_cast<int64_t>(rows.size()), c.rows) << order;
      EXPECT_EQ(table.requests, c.requests) << order;
      EXPECT_EQ(capture.text(), c.log) << order;
      std::set<std::string> ids;
      for (const auto& r : rows) ids.insert(r["id"].get<std::string>());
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
  PageFetch fetch = [&ids](const PageRequest& req) -> Task<::tamlo::SyncRows> {
    ::tamlo::SyncRows page;
    for (const auto& id : ids) {
      if (req.afterKey && id <= *req.afterKey) continue;
      if (static_cast<int64_t>(page.size()) == req.limit) break;
      page.push_back({{"id", id}});
    }
    co_return page;
  };
  auto rows = runSync(SyncService::fetchAllPages(fetch, "todos-full"));
  EXPECT_EQ(rows.size(), ids.size());
}

TEST(SyncPaging, CapStopsTheReadAndFailsACompleteRead) {
  FakeTable table{0, true};
  log::Capture capture;
  auto rows = runSync(SyncService::fetchAllPages(table.fetch(), "todos-full"), 120000);
  // Each full page leaves its last id to the next page, so no row of an id
  // shared by several users is cut off.
  EXPECT_EQ(rows.size(), 501u * 999u);
  EXPECT_EQ(table.requests, 501);
  EXPECT_TRUE(capture.contains("[paging] todos-full aborted at 501000 rows"));
  FakeTable again{0, true};
  EXPECT_THROW(runSync(SyncService::fetchAllPagesComplete(again.fetch(), "todos-full"), 120000),
               PagingCapError);
}

class SyncScope : public ::testing::Test {
 protected:
  void SetUp() override {
    testing::useSyncPreferences(platform::makeInMemoryPreferenceStore());
    testing::useSyncTeams(nullptr);
  }
  void TearDown() override { testing::useSyncTeams(nullptr); }
  static void teams(std::vector<std::string> ids) {
    auto service = std::make_shared<CachedTeamService>(platform::makeInMemoryPreferenceStore());
    std::vector<models::Team> list;
    std::map<std::string, models::TeamRole> roles;
    for (const auto& id : ids) {
      list.push_back({.id = id, .name = id, .createdBy = "x"});
      roles[id] = models::TeamRole::member;
    }
    service->setTeams(list, roles);
    testing::useSyncTeams(service);
  }
};

TEST_F(SyncScope, OwnerFilter) {
  EXPECT_FALSE(SyncService::buildOwnerFilter({}, "u").has_value());
  auto filter = SyncService::buildOwnerFilter({"t1", "t2"}, "u");
  ASSERT_TRUE(filter);
  ASSERT_EQ(filter->size(), 2u);
  // Values are quoted by the client's one quoting place.
  EXPECT_EQ((*filter)[0].treeText(), "user_id.eq.\"u\"");
  EXPECT_EQ((*filter)[1].treeText(), "owner_team_id.in.(\"t1\",\"t2\")");
}

TEST_F(SyncScope, TeamScopeChanges) {
  struct Case {
    std::optional<std::string> stored;
    std::vector<std::string> current;
    bool changed;
  };
  for (const Case& c :
       {Case{R"(["b","a"])", {"a", "b"}, false}, Case{std::nullopt, {}, false},
        Case{std::nullopt, {"a"}, true}, Case{"not json", {}, false}, Case{R"(["a"])", {}, true}}) {
    (*testing::syncEnv().prefs).remove(SyncService::lastPullTeamsKey("u"));
    if (c.stored) (*testing::syncEnv().prefs).setString(SyncService::lastPullTeamsKey("u"), *c.stored);
    teams(c.current);
    EXPECT_EQ(SyncService::_teamScopeChanged("u"), c.changed) << c.stored.value_or("(none)");
  }
}

TEST_F(SyncScope, Watermark) {
  const int64_t now = (*testing::syncEnv().clock).nowMs();
  auto iso = [](int64_t ms) { return SyncService::_epochMsToIso(ms); };
  SyncService::_writeWatermark("u", "2024-03-01T10:00:00.123456+00:00");
  EXPECT_EQ((*testing::syncEnv().prefs).getString(SyncService::watermarkKey("u")),
            "2024-03-01T10:00:00.123456Z");
  struct Case {
    std::string stored;
    bool kept;
  };
  for (const Case& c : {Case{iso(now - 1000), true}, Case{iso(now + 86400000), true},
                        Case{iso(now - 31LL * 86400000), false}, Case{"no date", false}}) {
    (*testing::syncEnv().prefs).setString(SyncService::watermarkKey("u"), c.stored);
    EXPECT_EQ(SyncService::_readWatermark("u").has_value(), c.kept) << c.stored;
  }
  SyncService::resetWatermark("u");
  EXPECT_FALSE(SyncService::_readWatermark("u"));
  EXPECT_FALSE((*testing::syncEnv().prefs).containsKey(SyncService::lastPullTeamsKey("u")));
}

// Counts the writes of a wrapped store.
class CountingStore : public testing::ForwardingPreferenceStore {
 public:
  int writes = 0;

 protected:
  bool allowWrite(const std::string&, Write kind) override {
    if (kind != Write::Remove) ++writes;
    return true;
  }
};

TEST(DeviceId, MadeOnceSharedByConcurrentCallers) {
  auto store = std::make_shared<CountingStore>();
  DeviceService device(*store);
  auto first = platform::start(device.getDeviceId());
  auto second = platform::start(device.getDeviceId());
  ASSERT_TRUE(spinUntil([&] { return first.isDone() && second.isDone(); }, 5000));
  EXPECT_EQ(first.get(), second.get());
  EXPECT_EQ(store->writes, 1);
  EXPECT_EQ(store->getString(DeviceService::kPreferenceKey), first.get());
  // Kept in the store: a new process reads the same id.
  DeviceService again(*store);
  EXPECT_EQ(runSync(again.getDeviceId()), first.get());
  EXPECT_EQ(store->writes, 1);
}

TEST(DeviceId, StoredValueIsUsedAsItIsAndNewIdsAreVersionFour) {
  auto store = platform::makeInMemoryPreferenceStore();
  store->setString(DeviceService::kPreferenceKey, "");
  DeviceService device(*store);
  EXPECT_EQ(runSync(device.getDeviceId()), "");
  const std::regex form("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
  for (int i = 0; i < 50; ++i) EXPECT_TRUE(std::regex_match(DeviceService::_uuidV4(), form));
}

}  // namespace
}  // namespace tamlo
