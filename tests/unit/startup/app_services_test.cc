#include "app/app_services.h"

#include <glib.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

#include "platform/clock.h"
#include "platform/log.h"
#include "platform/preference_store.h"
#include "platform/secure_store.h"
#include "support/run_loop.h"

namespace tamlo {
namespace {

// The services going at quit land the document still on the writer thread
// and close the store, although a page still holds it.
TEST(AppServicesTest, EndingTheServicesLandsTheLastDocumentAndClosesTheStore) {
  char* made = g_dir_make_tmp("tamlo-services-XXXXXX", nullptr);
  const std::string dir = made;
  g_free(made);
  // Large enough to be still on its way when the services go.
  const auto document = std::make_shared<const std::string>(8 * 1024 * 1024, 'd');
  std::shared_ptr<platform::PreferenceStore> heldByAPage = platform::openSqlitePreferenceStore(dir);
  {
    AppServices services(std::make_shared<platform::SystemClock>(), heldByAPage,
                         platform::makeInMemorySecureStore(), std::make_shared<InactiveNotificationService>(),
                         std::make_shared<InactivePushService>());
    services.preferences()->setPiecesInBackground("quarn.root.v3", {document}, nullptr);
  }
  EXPECT_FALSE(std::filesystem::exists(dir + "/preferences.sqlite3-wal")) << "the store was left open";
  log::Capture capture;
  EXPECT_FALSE(heldByAPage->setString("late", "write")) << "a closed store refuses writes";
  EXPECT_TRUE(capture.contains("[preferences] could not save late"));

  EXPECT_EQ(platform::openSqlitePreferenceStore(dir)->getString("quarn.root.v3"), *document);
  std::filesystem::remove_all(dir);
}

// The badges the composition root hands the screens are the ones a sign-out
// clears, cache included, so the next account never sees the previous one's.
TEST(AppServicesTest, SignOutClearsTheBadgesTheScreensShow) {
  auto preferences = platform::makeInMemoryPreferenceStore();
  preferences->setString(TaskBadgeService::kCacheKey, R"({"t1":[3,1,2]})");
  AppServices services(std::make_shared<platform::SystemClock>(), preferences,
                       platform::makeInMemorySecureStore(), std::make_shared<InactiveNotificationService>(),
                       std::make_shared<InactivePushService>());
  testing::runSync(services.initBackend({"http://127.0.0.1:9", "anon"}));
  services.badges().loadCache();
  EXPECT_EQ(services.badges().badgesFor("t1"), (TaskBadges{3, 1, 2}));

  testing::runSync(services.backend().authService().signOut());
  EXPECT_TRUE(services.badges().badges().empty());
  EXPECT_FALSE(preferences->containsKey(TaskBadgeService::kCacheKey));
  // Without a session a refresh asks nothing and finds nothing.
  EXPECT_TRUE(testing::runSync(services.badges().refresh()).empty());
}

// The backend services share the stores they are given and hand them back
// whole: once the services are gone, the caller's are the only owners left.
TEST(AppServicesTest, TheBackendSharesTheStoresAndLeavesThemToTheCaller) {
  auto preferences = platform::makeInMemoryPreferenceStore();
  std::shared_ptr<platform::SecureStore> secure = platform::makeInMemorySecureStore();
  {
    AppServices services(std::make_shared<platform::SystemClock>(), preferences, secure,
                         std::make_shared<InactiveNotificationService>(),
                         std::make_shared<InactivePushService>());
    testing::runSync(services.initBackend({"http://127.0.0.1:9", "anon"}));
    EXPECT_GT(secure.use_count(), 1);
  }
  EXPECT_EQ(secure.use_count(), 1);
  EXPECT_EQ(preferences.use_count(), 1);
}

}  // namespace
}  // namespace tamlo
