/*
 * Tests SettingsService over a FakePreferenceStore and a CachedTeamService that shares that store.
 * They cover load-time defaults, clamping and wrong-type fallback with a log line naming the key,
 * and setters that write only their own key, notify once, skip unchanged values and survive a
 * reload. They also cover clearing setters that remove keys, notify ordering for the team-related
 * setters, failed writes, and an owner filter that falls back to all once the loaded teams lack
 * its team. Separate tests pin ChangeNotifier removal during notification, subscription lifetime,
 * and the language table with its locale resolution rules. Most tests are table-driven: each case
 * clears the store, seeds one key, builds a service through loaded(), then compares the readBack
 * text.
 */
#include "settings/settings_service.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>

#include "platform/log.h"
#include "teams/team_access.h"
#include "unit/settings/fake_preference_store.h"

namespace tamlo {
namespace {

using testing::FakePreferenceStore;
using theme::AppThemeMode;
using Value = FakePreferenceStore::Value;
namespace keys = settings_keys;

class SettingsTest : public ::testing::Test {
 protected:
  // A fresh store per test; the team service is built over the same store the settings read.
  void SetUp() override {
    store = std::make_shared<FakePreferenceStore>();
    teams = std::make_shared<CachedTeamService>(store);
  }

  // Calls load() before returning, so every service built here has already read the store as
  // seeded at that moment. The fixture's shared_ptr keeps the team service alive for the whole
  // test.
  std::unique_ptr<SettingsService> loaded() {
    auto s = std::make_unique<SettingsService>(store, *teams);
    s->load();
    return s;
  }

  std::shared_ptr<FakePreferenceStore> store;
  std::shared_ptr<CachedTeamService> teams;
};

// What each setting reads as, as text, so one table covers all twelve.
std::string readBack(const SettingsService& s, const std::string& key) {
  if (key == keys::kThemeMode) return std::string(theme::appThemeModeName(s.themeMode()));
  if (key == keys::kLocale) return s.locale().value_or("<none>");
  if (key == keys::kTimerReorderToTop) return s.timerReorderToTop() ? "true" : "false";
  if (key == keys::kUndoDurationSeconds) return std::to_string(s.undoDurationSeconds());
  if (key == keys::kAddToBottom) return s.addToBottom() ? "true" : "false";
  if (key == keys::kListsAtEnd) return s.listsAtEnd() ? "true" : "false";
  if (key == keys::kRecurResetAssignee) return s.recurResetAssignee() ? "true" : "false";
  if (key == keys::kOverdueReminder) return s.overdueReminderEnabled() ? "true" : "false";
  if (key == keys::kOverdueReminderMinutes) return std::to_string(s.overdueReminderMinutes());
  if (key == keys::kLastOwnerTeam) return s.lastOwnerTeamId().value_or("<none>");
  // Uses the stored filter, not ownerFilter(), so the load table does not depend on whether teams
  // are loaded.
  if (key == keys::kOwnerFilter) return s.storedOwnerFilter().toString();
  if (key == keys::kAssignedToMeOnly) return s.assignedToMeOnly() ? "true" : "false";
  return "?";
}

// warns means the key's name is expected in the log. Clamped or unrecognised values of the right
// type are expected to log nothing.
struct LoadCase {
  const char* key;
  std::optional<Value> stored;  // none: key absent
  const char* expected;
  bool warns = false;  // a value of another type: one log line
};

// Undo seconds are clamped to 2..10: 0 and 1 give 2, 60 and INT64_MAX give 10. Reminder minutes
// are clamped to 0..1439: 2000 gives 1439, and -5 and INT64_MIN give 0. An unknown theme name such
// as "sepia" falls back to system without a warning. A double 5.0 for an integer key counts as a
// wrong type.
TEST_F(SettingsTest, LoadGivesDefaultsClampsAndFallsBackOnWrongTypes) {
  const std::vector<LoadCase> cases = {
      // defaults
      {keys::kThemeMode, std::nullopt, "system"},
      {keys::kLocale, std::nullopt, "<none>"},
      {keys::kTimerReorderToTop, std::nullopt, "true"},
      {keys::kUndoDurationSeconds, std::nullopt, "3"},
      {keys::kAddToBottom, std::nullopt, "false"},
      {keys::kListsAtEnd, std::nullopt, "true"},
      {keys::kRecurResetAssignee, std::nullopt, "true"},
      {keys::kOverdueReminder, std::nullopt, "false"},
      {keys::kOverdueReminderMinutes, std::nullopt, "540"},
      {keys::kLastOwnerTeam, std::nullopt, "<none>"},
      {keys::kOwnerFilter, std::nullopt, "OwnerFilter(all)"},
      {keys::kAssignedToMeOnly, std::nullopt, "false"},
      // stored values and clamps
      {keys::kThemeMode, Value(std::string("accessible")), "accessible"},
      {keys::kThemeMode, Value(std::string("sepia")), "system"},
      {keys::kLocale, Value(std::string("hr")), "hr"},
      {keys::kLocale, Value(std::string("pt_BR")), "pt_BR"},
      {keys::kUndoDurationSeconds, Value(int64_t{0}), "2"},
      {keys::kUndoDurationSeconds, Value(int64_t{1}), "2"},
      {keys::kUndoDurationSeconds, Value(int64_t{7}), "7"},
      {keys::kUndoDurationSeconds, Value(int64_t{60}), "10"},
      {keys::kUndoDurationSeconds, Value(int64_t{INT64_MAX}), "10"},
      {keys::kOverdueReminderMinutes, Value(int64_t{2000}), "1439"},
      {keys::kOverdueReminderMinutes, Value(int64_t{-5}), "0"},
      {keys::kOverdueReminderMinutes, Value(int64_t{INT64_MIN}), "0"},
      {keys::kTimerReorderToTop, Value(false), "false"},
      {keys::kListsAtEnd, Value(false), "false"},
      {keys::kAssignedToMeOnly, Value(true), "true"},
      {keys::kLastOwnerTeam, Value(std::string("t1")), "t1"},
      {keys::kOwnerFilter, Value(std::string("@mine")), "OwnerFilter(@mine)"},
      {keys::kOwnerFilter, Value(std::string("t9")), "OwnerFilter(t9)"},
      {keys::kOwnerFilter, Value(std::string("")), "OwnerFilter(all)"},
      // a value of another type gives the default
      {keys::kThemeMode, Value(int64_t{2}), "system", true},
      {keys::kLocale, Value(true), "<none>", true},
      {keys::kTimerReorderToTop, Value(std::string("false")), "true", true},
      {keys::kUndoDurationSeconds, Value(std::string("5")), "3", true},
      {keys::kUndoDurationSeconds, Value(5.0), "3", true},
      {keys::kOverdueReminderMinutes, Value(true), "540", true},
      {keys::kLastOwnerTeam, Value(int64_t{4}), "<none>", true},
      {keys::kOwnerFilter, Value(std::vector<std::string>{"t1"}), "OwnerFilter(all)", true},
      {keys::kAssignedToMeOnly, Value(int64_t{1}), "false", true},
  };
  // Clearing before each case leaves only the key under test set, so every other setting loads its
  // default.
  for (const LoadCase& c : cases) {
    store->values.clear();
    if (c.stored) store->values[c.key] = *c.stored;
    log::Capture logs;
    auto s = loaded();
    EXPECT_EQ(readBack(*s, c.key), c.expected) << c.key;
    EXPECT_EQ(logs.contains(c.key), c.warns) << c.key;
  }
}

// A wrong type on one key must not abort loading: the later boolean still loads, and only the bad
// key is named in the log.
TEST_F(SettingsTest, WrongTypeLogsOneLineAndLoadingGoesOn) {
  store->values[keys::kUndoDurationSeconds] = Value(std::string("oops"));
  store->values[keys::kListsAtEnd] = Value(false);
  log::Capture logs;
  auto s = loaded();
  EXPECT_TRUE(logs.contains("velkanstrom.undo_duration_seconds"));
  EXPECT_EQ(s->undoDurationSeconds(), 3);
  EXPECT_FALSE(s->listsAtEnd());  // later keys still load
  EXPECT_FALSE(logs.contains("velkanstrom.lists_at_end"));
}

// set returns whether the store write succeeded. storedAfter is left empty by the clearing cases,
// where the key is expected to be removed.
struct SetterCase {
  const char* key;
  std::function<bool(SettingsService&)> set;
  std::optional<Value> storedAfter;  // none: the key is removed
  const char* readAfter;
};

// Setters clamp before storing: 15 is stored as 10, -3 as 2 and 5000 as 1439. Repeating the same
// value must neither write (the store's writes counter stays put) nor notify, and a second service
// over the store must read the value back.
TEST_F(SettingsTest, SettersStoreTheirKeyNotifyAndSurviveAReload) {
  const std::vector<SetterCase> cases = {
      {keys::kThemeMode, [](auto& s) { return s.setThemeMode(AppThemeMode::dark); },
       Value(std::string("dark")), "dark"},
      {keys::kLocale, [](auto& s) { return s.setLocale("fr"); }, Value(std::string("fr")), "fr"},
      {keys::kUndoDurationSeconds, [](auto& s) { return s.setUndoDurationSeconds(15); }, Value(int64_t{10}),
       "10"},
      {keys::kUndoDurationSeconds, [](auto& s) { return s.setUndoDurationSeconds(-3); }, Value(int64_t{2}),
       "2"},
      {keys::kTimerReorderToTop, [](auto& s) { return s.setTimerReorderToTop(false); }, Value(false),
       "false"},
      {keys::kRecurResetAssignee, [](auto& s) { return s.setRecurResetAssignee(false); }, Value(false),
       "false"},
      {keys::kListsAtEnd, [](auto& s) { return s.setListsAtEnd(false); }, Value(false), "false"},
      {keys::kOverdueReminderMinutes, [](auto& s) { return s.setOverdueReminderMinutes(5000); },
       Value(int64_t{1439}), "1439"},
      {keys::kOverdueReminder, [](auto& s) { return s.setOverdueReminderEnabled(true); }, Value(true),
       "true"},
      {keys::kAddToBottom, [](auto& s) { return s.setAddToBottom(true); }, Value(true), "true"},
      {keys::kLastOwnerTeam, [](auto& s) { return s.setLastOwnerTeamId("team-a"); },
       Value(std::string("team-a")), "team-a"},
      {keys::kAssignedToMeOnly, [](auto& s) { return s.setAssignedToMeOnly(true); }, Value(true), "true"},
      {keys::kOwnerFilter, [](auto& s) { return s.setOwnerFilter(OwnerFilter::mine()); },
       Value(std::string("@mine")), "OwnerFilter(@mine)"},
      {keys::kOwnerFilter, [](auto& s) { return s.setOwnerFilter(OwnerFilter::forTeam("t1")); },
       Value(std::string("t1")), "OwnerFilter(t1)"},
  };
  for (const SetterCase& c : cases) {
    store->values.clear();
    auto s = loaded();
    int notified = 0;
    s->addListener([&] { ++notified; });
    EXPECT_TRUE(c.set(*s)) << c.key;
    EXPECT_EQ(notified, 1) << c.key;
    // An ASSERT, so a case that wrote extra keys ends the test before .at() is reached.
    ASSERT_EQ(store->values.size(), 1u) << c.key << ": only its own key is written";
    EXPECT_EQ(store->values.at(c.key), *c.storedAfter) << c.key;
    EXPECT_EQ(readBack(*s, c.key), c.readAfter) << c.key;
    // Same value again: nothing written, nobody notified.
    int writes = store->writes;
    EXPECT_TRUE(c.set(*s));
    EXPECT_EQ(notified, 1) << c.key;
    EXPECT_EQ(store->writes, writes) << c.key;
    // A fresh service over the same store reads it back.
    EXPECT_EQ(readBack(*loaded(), c.key), c.readAfter) << c.key;
  }
}

// Clearing values (nullopt, false for assigned-to-me, OwnerFilter::all()) are expected to erase
// the key rather than store an empty string or false.
TEST_F(SettingsTest, ClearingSettersRemoveTheirKeyInsteadOfStoringEmptyOrFalse) {
  const std::vector<SetterCase> cases = {
      {keys::kLocale, [](auto& s) { return s.setLocale(std::nullopt); }, std::nullopt, "<none>"},
      {keys::kLastOwnerTeam, [](auto& s) { return s.setLastOwnerTeamId(std::nullopt); }, std::nullopt,
       "<none>"},
      {keys::kAssignedToMeOnly, [](auto& s) { return s.setAssignedToMeOnly(false); }, std::nullopt, "false"},
      {keys::kOwnerFilter, [](auto& s) { return s.setOwnerFilter(OwnerFilter::all()); }, std::nullopt,
       "OwnerFilter(all)"},
  };
  for (const SetterCase& c : cases) {
    // All four clearable keys are seeded, so each case has something to remove and can check that
    // the other three stay.
    store->values = {{keys::kLocale, Value(std::string("de"))},
                     {keys::kLastOwnerTeam, Value(std::string("t1"))},
                     {keys::kAssignedToMeOnly, Value(true)},
                     {keys::kOwnerFilter, Value(std::string("t1"))}};
    auto s = loaded();
    int notified = 0;
    s->addListener([&] { ++notified; });
    EXPECT_TRUE(c.set(*s));
    EXPECT_EQ(notified, 1) << c.key;
    EXPECT_FALSE(store->containsKey(c.key)) << c.key;
    EXPECT_EQ(store->values.size(), 3u) << c.key << ": the other keys stay";
    EXPECT_EQ(readBack(*s, c.key), c.readAfter) << c.key;
    // The result is ignored here; only the notification count matters, and it must stay at 1.
    c.set(*s);
    EXPECT_EQ(notified, 1) << c.key << ": clearing again does nothing";
  }
}

// The listener records whether the watched key was already stored when it ran. The owner filter,
// assigned-to-me and last owner team setters notify before writing (false), while add-to-bottom
// writes first (true).
TEST_F(SettingsTest, TeamSettersNotifyBeforeTheWriteOthersAfter) {
  auto s = loaded();
  std::vector<bool> keyPresentAtNotify;
  const char* watched = nullptr;
  // watched is captured by reference and reassigned before each setter, so the listener always
  // checks the key of the setter just called.
  s->addListener([&] { keyPresentAtNotify.push_back(store->containsKey(watched)); });
  watched = keys::kOwnerFilter;
  s->setOwnerFilter(OwnerFilter::forTeam("t1"));
  watched = keys::kAssignedToMeOnly;
  s->setAssignedToMeOnly(true);
  watched = keys::kLastOwnerTeam;
  s->setLastOwnerTeamId("t1");
  watched = keys::kAddToBottom;
  s->setAddToBottom(true);
  EXPECT_EQ(keyPresentAtNotify, (std::vector<bool>{false, false, false, true}));
}

// With writes failing, the setter returns false but still keeps 6 in memory and notifies, while
// the store keeps no value.
TEST_F(SettingsTest, AFailedWriteKeepsTheNewValueInMemoryAndReportsIt) {
  auto s = loaded();
  store->failWrites = true;
  int notified = 0;
  s->addListener([&] { ++notified; });
  EXPECT_FALSE(s->setUndoDurationSeconds(6));
  EXPECT_EQ(s->undoDurationSeconds(), 6);
  EXPECT_EQ(notified, 1);
  EXPECT_FALSE(store->containsKey(keys::kUndoDurationSeconds));
}

// A stored filter naming a team absent from the loaded teams reads as the team itself until teams
// load, and as all afterwards. The stored value and key are not rewritten, and filters for a known
// team or mine pass through.
TEST_F(SettingsTest, OwnerFilterOfALeftTeamReadsAsAllOnceTeamsAreLoaded) {
  store->values[keys::kOwnerFilter] = Value(std::string("gone"));
  auto s = loaded();
  EXPECT_EQ(s->ownerFilter(), OwnerFilter::forTeam("gone")) << "teams not loaded yet";
  teams->setTeams({models::Team{.id = "t1", .name = "Alpha", .createdBy = "u"}},
                  {{"t1", models::TeamRole::member}});
  EXPECT_EQ(s->ownerFilter(), OwnerFilter::all());
  EXPECT_EQ(s->storedOwnerFilter(), OwnerFilter::forTeam("gone")) << "the stored value is untouched";
  EXPECT_TRUE(store->containsKey(keys::kOwnerFilter));
  s->setOwnerFilter(OwnerFilter::forTeam("t1"));
  EXPECT_EQ(s->ownerFilter(), OwnerFilter::forTeam("t1"));
  EXPECT_EQ(OwnerFilter::mine(), [&] {
    s->setOwnerFilter(OwnerFilter::mine());
    return s->ownerFilter();
  }());
}

// The first listener removes the second during one notification. The removed listener must be
// skipped in that same pass, and the count drops to 1. second is captured by reference, so it
// holds the real id by the time notification runs.
TEST(ChangeNotifierTest, ListenersRemovedDuringNotificationAreNotCalled) {
  struct Notifier : ChangeNotifier {
    using ChangeNotifier::notifyListeners;
  } n;
  std::vector<std::string> calls;
  ListenerId second = 0;
  n.addListener([&] {
    calls.push_back("first");
    n.removeListener(second);
  });
  second = n.addListener([&] { calls.push_back("second"); });
  n.notifyListeners();
  EXPECT_EQ(calls, std::vector<std::string>{"first"});
  EXPECT_EQ(n.listenerCount(), 1u);
}

// Worked count: the first notify adds 1. The scoped subscription is removed when its block ends,
// so the second notify adds 1, not 101, and the total is 2. sub.reset() runs after the notifier is
// destroyed and must not touch it.
TEST(ChangeNotifierTest, SubscriptionOutlivingItsNotifierIsHarmless) {
  ListenerSubscription sub;
  int calls = 0;
  {
    struct Notifier : ChangeNotifier {
      using ChangeNotifier::notifyListeners;
    } n;
    sub = ListenerSubscription(n, [&] { ++calls; });
    n.notifyListeners();
    {
      ListenerSubscription scoped(n, [&] { calls += 100; });
    }
    n.notifyListeners();
  }
  sub.reset();
  EXPECT_EQ(calls, 2);
}

// Names come in each language's own script, and unsupported codes have no name. resolveAppLocale
// drops a region after "_" or "-", ignores case ("EL" gives "el") and gives "en" for absent, empty
// or unsupported codes.
TEST(LanguageTest, NamesAndResolution) {
  EXPECT_EQ(appLanguageName("hr"), "Hrvatski");
  EXPECT_EQ(appLanguageName("el"), "Ελληνικά");
  EXPECT_EQ(appLanguageName("pt"), std::nullopt);
  EXPECT_EQ(appLanguages().front().code, "de");
  EXPECT_EQ(appLanguages().back().code, "el");
  struct Case {
    std::optional<std::string_view> code;
    const char* expected;
  };
  for (const Case& c : std::vector<Case>{{"pt", "en"},
                                         {"de", "de"},
                                         {"de_AT", "de"},
                                         {"pl-PL", "pl"},
                                         {std::nullopt, "en"},
                                         {"", "en"},
                                         {"EL", "el"}}) {
    EXPECT_EQ(resolveAppLocale(c.code), c.expected) << c.code.value_or("<none>");
  }
}

// A supported setting wins, with its region dropped (es_MX gives es); an unsupported one counts as
// no match. Without a setting, desktop entries are checked, and an exact code anywhere beats a
// region-stripped match of an earlier entry. With no match, or only "C"/"POSIX", the result is
// "de", unlike the "en" of resolveAppLocale.
TEST(LanguageTest, LanguageInEffect) {
  using Langs = std::vector<std::string>;
  struct Case {
    std::optional<std::string> setting;
    Langs desktop;
    const char* expected;
  };
  const std::vector<Case> cases = {
      {"it", {"fr_FR.UTF-8", "fr", "C"}, "it"},
      {"pt", {"fr"}, "de"},  // a setting outside the nine: like an unmatched language
      {"es_MX", {}, "es"},
      {std::nullopt, {"fr_FR.UTF-8", "fr_FR", "fr.UTF-8", "fr", "C"}, "fr"},
      {std::nullopt, {"pt_BR", "pt", "en_GB", "en", "C"}, "en"},
      {std::nullopt, {"pt_BR", "hu_HU"}, "hu"},
      {std::nullopt, {"C", "POSIX"}, "de"},
      {std::nullopt, {}, "de"},
      {std::nullopt, {"sv", "fr_CA", "it"}, "it"},  // an exact match beats a later code match
  };
  for (const Case& c : cases) {
    EXPECT_EQ(appLocaleInEffect(c.setting, c.desktop), c.expected) << c.setting.value_or("<none>");
  }
}

}  // namespace
}  // namespace tamlo
