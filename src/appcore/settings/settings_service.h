// The twelve user settings: loaded once from the preference store, read
// synchronously, changed through one setter each (which writes its own key and
// notifies listeners). Also the language table and the language in effect.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/change_notifier.h"
#include "settings/app_theme_mode.h"
#include "tree/owner_filter.h"

namespace tamlo::platform {
class PreferenceStore;
}

namespace tamlo {

// What the owner filter is resolved against: the loaded teams. The team
// service implements it.
class KnownTeams {
 public:
  virtual ~KnownTeams() = default;
  virtual bool teamsLoaded() const = 0;
  virtual std::vector<std::string> teamIds() const = 0;
};

// ---- settings -----------------------------------------------------------

namespace settings_keys {
inline constexpr const char* kThemeMode = "velkanstrom.theme_mode";
inline constexpr const char* kLocale = "velkanstrom.locale";
inline constexpr const char* kTimerReorderToTop = "velkanstrom.timer_reorder_to_top";
inline constexpr const char* kUndoDurationSeconds = "velkanstrom.undo_duration_seconds";
inline constexpr const char* kAddToBottom = "velkanstrom.add_to_bottom";
inline constexpr const char* kListsAtEnd = "velkanstrom.lists_at_end";
inline constexpr const char* kRecurResetAssignee = "velkanstrom.recur_reset_assignee";
inline constexpr const char* kOverdueReminder = "velkanstrom.overdue_reminder";
inline constexpr const char* kOverdueReminderMinutes = "velkanstrom.overdue_reminder_minutes";
inline constexpr const char* kLastOwnerTeam = "velkanstrom.last_owner_team";
inline constexpr const char* kOwnerFilter = "velkanstrom.owner_filter";
inline constexpr const char* kAssignedToMeOnly = "velkanstrom.assigned_to_me_only";
}  // namespace settings_keys

class SettingsService : public ChangeNotifier {
 public:
  static constexpr int kMinUndoSeconds = 2;
  static constexpr int kMaxUndoSeconds = 10;
  static constexpr int kMaxReminderMinute = 1439;

  // teams resolves the owner filter against the loaded teams; both must
  // outlive the service.
  SettingsService(std::shared_ptr<platform::PreferenceStore> store, const KnownTeams& teams);

  // Reads every setting from the store. A value of the wrong type gives that
  // setting's default (one log line); an unknown theme name gives system.
  // Does not notify.
  void load();

  theme::AppThemeMode themeMode() const { return themeMode_; }
  // A language code such as "de" or "pt_BR"; none: follow the desktop.
  const std::optional<std::string>& locale() const { return locale_; }
  bool timerReorderToTop() const { return timerReorderToTop_; }
  int undoDurationSeconds() const { return undoDurationSeconds_; }
  bool addToBottom() const { return addToBottom_; }
  bool listsAtEnd() const { return listsAtEnd_; }
  bool recurResetAssignee() const { return recurResetAssignee_; }
  bool overdueReminderEnabled() const { return overdueReminderEnabled_; }
  int overdueReminderMinutes() const { return overdueReminderMinutes_; }
  const std::optional<std::string>& lastOwnerTeamId() const { return lastOwnerTeamId_; }
  // The stored filter resolved against the loaded teams: a team
  // the user no longer belongs to reads as all once teams are loaded.
  OwnerFilter ownerFilter() const;
  // The filter as stored, unresolved.
  const OwnerFilter& storedOwnerFilter() const { return ownerFilter_; }
  bool assignedToMeOnly() const { return assignedToMeOnly_; }

  // Each setter does nothing when the value (after clamping) is unchanged.
  // The result is false when the store refused the write (it logged why); the
  // value in memory is the new one either way.
  bool setThemeMode(theme::AppThemeMode mode);
  bool setLocale(std::optional<std::string> code);
  bool setUndoDurationSeconds(int64_t seconds);
  bool setTimerReorderToTop(bool value);
  bool setRecurResetAssignee(bool value);
  bool setListsAtEnd(bool value);
  bool setOverdueReminderMinutes(int64_t minuteOfDay);
  bool setOverdueReminderEnabled(bool value);
  bool setAddToBottom(bool value);
  // These three notify before they write.
  bool setLastOwnerTeamId(std::optional<std::string> teamId);
  bool setAssignedToMeOnly(bool value);
  bool setOwnerFilter(const OwnerFilter& filter);

 private:
  platform::PreferenceStore& store() const;
  bool storeBool(const char* key, bool value);

  std::shared_ptr<platform::PreferenceStore> store_;
  const KnownTeams& teams_;
  theme::AppThemeMode themeMode_ = theme::AppThemeMode::system;
  std::optional<std::string> locale_;
  bool timerReorderToTop_ = true;
  int undoDurationSeconds_ = 3;
  bool addToBottom_ = false;
  bool listsAtEnd_ = true;
  bool recurResetAssignee_ = true;
  bool overdueReminderEnabled_ = false;
  int overdueReminderMinutes_ = 540;
  std::optional<std::string> lastOwnerTeamId_;
  OwnerFilter ownerFilter_ = OwnerFilter::all();
  bool assignedToMeOnly_ = false;
};

// ---- languages ------------------------------------------------------------

struct AppLanguage {
  std::string_view code;
  std::string_view nativeName;
};
// de, en, fr, it, es, hu, pl, hr, el with their native names (the order the
// account page offers them in).
const std::vector<AppLanguage>& appLanguages();
// The native name of a supported language code; none for any other code.
std::optional<std::string_view> appLanguageName(std::string_view code);
// The supported languages in the catalogue's order: de, el, en, es, fr, hr, hu, it, pl.
const std::vector<std::string_view>& supportedLanguageCodes();

// code's language when it is one of the nine supported (matched by language
// code, so "de_AT" gives "de"), else "en". For texts built outside any screen.
std::string resolveAppLocale(std::optional<std::string_view> code);

// The language the user interface uses: the setting when set (a language
// outside the nine resolves like an unmatched desktop language, to "de");
// else the desktop's languages (an exact match first, then one by language
// code); else "de".
std::string appLocaleInEffect(const std::optional<std::string>& setting,
                              const std::vector<std::string>& desktopLanguages);
// The desktop's preferred languages as g_get_language_names gives them.
std::vector<std::string> desktopLanguages();

}  // namespace tamlo
