// Profile settings and task badges against the stand-in.
#include <gtest/gtest.h>

#include "server/backend/backend_fixture.h"
#include "server/sync/sync_device.h"
#include "settings/settings_service.h"
#include "support/run_loop.h"
#include "sync/task_badge_service.h"

namespace tamlo {
namespace {

using namespace tamlo::server::testing;
using tamlo::testing::runSync;
using Device = tamlo::testing::SyncDevice;

class ProfileAndBadges : public ::testing::Test {
 protected:
  void SetUp() override { REQUIRE_BACKEND(); }
};

// One installed copy of the app. The settings member is declared after device, so it is built
// after it and can take device's prefs and teams. Swapping the two members would hand
// SettingsService members that are not yet built.
struct Installation {
  explicit Installation(TestUser u) : device(std::move(u)) {}
  Device device;
  SettingsService settings{device.prefs, device.teams};
};

// Reads the user's five settings columns, in select order, with numbers cast to text so they
// compare as strings. SQL nulls come back as nullopt, and .at(0) throws if the user has no profile
// row.
std::vector<std::optional<std::string>> profileColumns(const TestUser& user) {
  return adminSql(
             "select settings_theme_mode, settings_locale, settings_root_theme_index::text, "
             "settings_root_color_top::text, settings_root_color_bottom::text from public.profiles where id "
             "= $1",
             {user.id})
      .at(0);
}

TEST_F(ProfileAndBadges, SettingsTravelBetweenDevicesAndANeverWrittenProfileTakesTheLocalOnes) {
  Installation a(createUser());
  a.settings.setThemeMode(theme::AppThemeMode::dark);
  a.settings.setLocale("pl");
  a.device.root->themeIndex = 3;
  // 4'294'967'295 is the largest unsigned 32-bit value. The expectation below finds it stored as
  // "-1", its bits read as a signed 32-bit number.
  a.device.root->customColorTop = 4'294'967'295u;

  // Nothing stored yet: the pull keeps the local choices and writes them up.
  runSync(a.device.sync.pullSettings(a.settings, a.device.root, a.device.user.id));
  EXPECT_EQ(a.settings.themeMode(), theme::AppThemeMode::dark);
  // The bottom colour was never set, so its column stays null. Theme mode, locale, index and top
  // colour come from a's local choices.
  EXPECT_EQ(profileColumns(a.device.user),
            (std::vector<std::optional<std::string>>{"dark", "pl", "3", "-1", std::nullopt}));

  // Another device takes them over.
  Installation b(a.device.user);
  // b shares a's user but starts with fresh local state, so every value checked below must come
  // from the profile row.
  runSync(b.device.sync.pullSettings(b.settings, b.device.root, b.device.user.id));
  EXPECT_EQ(b.settings.themeMode(), theme::AppThemeMode::dark);
  EXPECT_EQ(b.settings.locale(), "pl");
  EXPECT_EQ(b.device.root->themeIndex, 3);
  EXPECT_EQ(b.device.root->customColorTop, 4'294'967'295u);
  EXPECT_FALSE(b.device.root->customColorBottom);

  // A push without a root leaves the root columns alone.
  b.settings.setThemeMode(theme::AppThemeMode::light);
  b.settings.setLocale(std::nullopt);
  // pushSettings takes no root, so the root columns keep "3", "-1" and null. Theme mode and locale
  // take b's new values, with the cleared locale written as null.
  runSync(b.device.sync.pushSettings(b.settings, b.device.user.id));
  EXPECT_EQ(profileColumns(a.device.user),
            (std::vector<std::optional<std::string>>{"light", std::nullopt, "3", "-1", std::nullopt}));
}

TEST_F(ProfileAndBadges, ChoiceMadeWhileThePullWaitsIsKept) {
  Installation a(createUser());
  adminSql("update public.profiles set settings_theme_mode = 'light', settings_locale = 'fr' where id = $1",
           {a.device.user.id});
  a.settings.setThemeMode(theme::AppThemeMode::system);
  // platform::start begins the pull without waiting on it, so the next line's choice lands first.
  // The expectations then show that local choice beating the stored 'light', while the untouched
  // locale takes the stored 'fr'.
  auto pull = platform::start(a.device.sync.pullSettings(a.settings, a.device.root, a.device.user.id));
  a.settings.setThemeMode(theme::AppThemeMode::accessible);  // picked before the pull ran
  ASSERT_TRUE(tamlo::testing::spinUntil([&] { return pull.isDone(); }));
  EXPECT_EQ(a.settings.themeMode(), theme::AppThemeMode::accessible);
  EXPECT_EQ(a.settings.locale(), "fr");
}

TEST_F(ProfileAndBadges, BadgesCountMailsReadMarksAndFilesOfTheUserOnly) {
  Device a(createUser());
  TestUser other = createUser();
  // Mail ids are global; the user's id keeps them apart from earlier runs on the same database.
  auto mail = [&](const TestUser& u, const std::string& id, const std::string& task, bool deleted) {
    adminSql("insert into public.task_mails (id, user_id, task_id, is_deleted) values ($1, $2, $3, $4)",
             {a.user.id + id, u.id, task, deleted ? "true" : "false"});
  };
  mail(a.user, "m1", "t1", false);
  mail(a.user, "m2", "t1", false);
  mail(a.user, "m3", "t1", true);
  mail(a.user, "m4", "t2", false);
  mail(other, "m5", "t1", false);
  // $1 || 'm1' builds the same prefixed id as mail(a.user, "m1", ...), so only m1 is marked read,
  // and only for a.
  adminSql("insert into public.task_mail_reads (mail_id, user_id) values ($1 || 'm1', $1::uuid)",
           {a.user.id});
  adminSql(
      "insert into public.task_attachments (user_id, task_id, storage_path, file_name) values "
      "($1, 't2', 'p', 'f'), ($1, 't3', 'p', 'g')",
      {a.user.id});

  TaskBadgeService badges(a.prefs, &a.client, [&] { return std::optional<std::string>(a.user.id); });
  runSync(badges.refresh());
  // These cases fit the order {mails, unread, files}. For t1: m1 and m2 count, m3 is deleted and
  // m5 belongs to another user; m1 is read, so one is unread. For t2: m4 is unread and there is
  // one attachment. For t3: there is only an attachment.
  EXPECT_EQ(badges.badgesFor("t1"), (TaskBadges{2, 1, 0}));
  EXPECT_EQ(badges.badgesFor("t2"), (TaskBadges{1, 1, 1}));
  EXPECT_EQ(badges.badgesFor("t3"), (TaskBadges{0, 0, 1}));
  EXPECT_EQ(badges.badges().size(), 3u);

  // Signed out: no request, the map stays.
  TaskBadgeService signedOut(a.prefs, &a.client, [] { return std::optional<std::string>(); });
  signedOut.loadCache();
  EXPECT_EQ(runSync(signedOut.refresh()).size(), 3u);
}

}  // namespace
}  // namespace tamlo
