// Task badges: their stored form, the local adjustments and the cache.
#include <gtest/gtest.h>

#include "platform/preference_store.h"
#include "sync/profile_settings.h"
#include "sync/task_badge_service.h"

namespace tamlo {
namespace {

using nlohmann::json;

// Lenient reading: an array of at least three keeps its first three, non-integer entries read as
// 0, and a shorter array or an object gives default badges.
TEST(TaskBadges, StoredFormReadsLeniently) {
  struct Case {
    json in;
    TaskBadges out;
  } cases[] = {
      {json::parse("[5,2,1]"), {5, 2, 1}},
      {json::parse("[5,2,1,9]"), {5, 2, 1}},
      {json::parse(R"([1.5,"x",null])"), {0, 0, 0}},
      {json::parse("[5,2]"), {}},
      {json::parse(R"({"a":1})"), {}},
  };
  // Dumping the input names the failing case.
  for (const Case& c : cases) EXPECT_EQ(TaskBadges::fromJson(c.in), c.out) << c.in.dump();
  EXPECT_EQ((TaskBadges{5, 2, 1}).toJson(), json::parse("[5,2,1]"));
  EXPECT_EQ((TaskBadges{5, 2, 1}).toString(), "TaskBadges(mail: 2/5, att: 1)");
}

TEST(TaskBadges, LocalAdjustmentsNeverGoBelowZeroAndAreCached) {
  auto store = platform::makeInMemoryPreferenceStore();
  TaskBadgeService service(store, nullptr, [] { return std::optional<std::string>(); });
  int notified = 0;
  ListenerSubscription sub(service, [&] { ++notified; });

  // Lowering attachments from zero clamps at 0; this and the first set give the two notifications
  // counted below.
  service.applyLocalAttachmentDelta(-1, "t");
  EXPECT_EQ(service.badgesFor("t").attachments, 0);
  service.setAttachmentCount(3, "t");
  service.setAttachmentCount(3, "t");  // unchanged: no notification
  EXPECT_EQ(notified, 2);
  // Worked trace: two unread reads from {0,0,3} give {2,2,3}; deleting an unread mail takes one
  // off each, giving {1,1,3}; two reads then take the unread count from 1 to 0 and hold it at 0.
  service.applyLocalRead(false, "t");
  service.applyLocalRead(false, "t");
  EXPECT_EQ(service.badgesFor("t"), (TaskBadges{2, 2, 3}));
  service.applyLocalMailDeleted("t", true);
  service.applyLocalRead(true, "t");
  service.applyLocalRead(true, "t");
  EXPECT_EQ(service.badgesFor("t"), (TaskBadges{1, 0, 3}));
  // Each change writes the whole map under the cache key.
  EXPECT_EQ(json::parse(*store->getString(TaskBadgeService::kCacheKey)), json::parse(R"({"t":[1,0,3]})"));

  TaskBadgeService restarted(store, nullptr, [] { return std::optional<std::string>(); });
  restarted.loadCache();
  EXPECT_EQ(restarted.badgesFor("t"), (TaskBadges{1, 0, 3}));
  // Removing a task twice does no harm.
  restarted.removeTask("t");
  restarted.removeTask("t");
  EXPECT_EQ(restarted.badgesFor("t"), TaskBadges{});
  restarted.clear();
  // clear drops the stored key itself.
  EXPECT_FALSE(store->getString(TaskBadgeService::kCacheKey));

  // A cache that is not an object is ignored, so the first service keeps its in-memory {1,0,3}.
  store->setString(TaskBadgeService::kCacheKey, "[not an object]");
  service.loadCache();
  EXPECT_EQ(service.badgesFor("t"), (TaskBadges{1, 0, 3}));
}

TEST(ProfileSettings, ColoursTravelSigned) {
  // Colours map by two's complement: 4294967295 is -1, and -15654349 plus 2^32 gives 4279312947.
  EXPECT_EQ(profile_settings::toSignedColour(4'294'967'295u), -1);
  EXPECT_EQ(profile_settings::toSignedColour(0x7FFFFFFFu), 0x7FFFFFFF);
  EXPECT_EQ(profile_settings::fromSignedColour(-15'654'349), 4'279'312'947u);
  EXPECT_EQ(profile_settings::fromSignedColour(5), 5u);
}

}  // namespace
}  // namespace tamlo
