/*
 * Loads the user settings from a preference store into fields, serves them to readers, and writes
 * each change back under its own key while notifying listeners. load reads every key with a type
 * check, so a stored value of the wrong type falls back to its default with one log line, and
 * numbers are clamped to their ranges. The setters share one shape: skip an unchanged value,
 * update memory, write, notify. A few of them notify first and remove the key instead of storing
 * the default. The second half maps locale tags to the nine supported language codes, both for the
 * setting and for the desktop's language list.
 */
#include "settings/settings_service.h"

#include <glib.h>

#include <algorithm>
#include <cctype>
#include <exception>

#include "platform/log.h"
#include "platform/preference_store.h"

namespace tamlo {

// ---- settings -----------------------------------------------------------

namespace {

// Clamps in 64 bits before narrowing, so a stored 5000000000 becomes hi instead of wrapping when
// cast to int.
int clampInt(int64_t v, int lo, int hi) {
  return static_cast<int>(std::clamp<int64_t>(v, lo, hi));
}

}  // namespace

SettingsService::SettingsService(std::shared_ptr<platform::PreferenceStore> store, const KnownTeams& teams)
    : store_(std::move(store)), teams_(teams) {}

platform::PreferenceStore& SettingsService::store() const {
  return *store_;
}

void SettingsService::load() {
  platform::PreferenceStore& s = store();
  // A key holding another type than expected reads as absent: one line, default.
  auto checkType = [&s](const char* key, bool gotValue) {
    if (!gotValue && s.containsKey(key))
      log::line("settings", std::string(key) + " has an unexpected type; using the default");
  };

  auto themeText = s.getString(settings_keys::kThemeMode);
  checkType(settings_keys::kThemeMode, themeText.has_value());
  // An unknown theme name reads as system without a log line, because the value was a string and
  // passed the type check.
  themeMode_ = themeText ? theme::parseAppThemeMode(*themeText).value_or(theme::AppThemeMode::system)
                         : theme::AppThemeMode::system;

  auto localeText = s.getString(settings_keys::kLocale);
  checkType(settings_keys::kLocale, localeText.has_value());
  // An empty stored locale counts as unset, so it follows the desktop just like a missing key.
  locale_ = (localeText && !localeText->empty()) ? localeText : std::nullopt;

  auto readBool = [&](const char* key, bool fallback) {
    auto v = s.getBool(key);
    checkType(key, v.has_value());
    return v.value_or(fallback);
  };
  auto readInt = [&](const char* key, int64_t fallback) {
    auto v = s.getInt(key);
    checkType(key, v.has_value());
    return v.value_or(fallback);
  };

  timerReorderToTop_ = readBool(settings_keys::kTimerReorderToTop, true);
  // A stored 30 reads as 10 and a stored 0 as 2. Only memory holds the clamped value; the store
  // keeps its old one until a setter writes.
  undoDurationSeconds_ =
      clampInt(readInt(settings_keys::kUndoDurationSeconds, 3), kMinUndoSeconds, kMaxUndoSeconds);
  addToBottom_ = readBool(settings_keys::kAddToBottom, false);
  listsAtEnd_ = readBool(settings_keys::kListsAtEnd, true);
  recurResetAssignee_ = readBool(settings_keys::kRecurResetAssignee, true);
  overdueReminderEnabled_ = readBool(settings_keys::kOverdueReminder, false);
  overdueReminderMinutes_ =
      clampInt(readInt(settings_keys::kOverdueReminderMinutes, 540), 0, kMaxReminderMinute);

  auto team = s.getString(settings_keys::kLastOwnerTeam);
  checkType(settings_keys::kLastOwnerTeam, team.has_value());
  lastOwnerTeamId_ = team;

  auto filterText = s.getString(settings_keys::kOwnerFilter);
  checkType(settings_keys::kOwnerFilter, filterText.has_value());
  // A missing key means all. The text of a present key is left to OwnerFilter::parse.
  ownerFilter_ = filterText ? OwnerFilter::parse(*filterText) : OwnerFilter::all();

  assignedToMeOnly_ = readBool(settings_keys::kAssignedToMeOnly, false);
}

OwnerFilter SettingsService::ownerFilter() const {
  // Before the teams load, the stored filter is returned unresolved, so a team filter is not
  // dropped just because the team list is not there yet.
  if (!teams_.teamsLoaded()) return ownerFilter_;
  std::vector<std::string> ids = teams_.teamIds();
  return ownerFilter_.resolved(&ids);
}

bool SettingsService::storeBool(const char* key, bool value) {
  return store().setBool(key, value);
}

bool SettingsService::setThemeMode(theme::AppThemeMode mode) {
  // An unchanged mode returns true without touching the store or the listeners.
  if (mode == themeMode_) return true;
  themeMode_ = mode;
  bool ok = store().setString(settings_keys::kThemeMode, std::string(theme::appThemeModeName(mode)));
  notifyListeners();
  return ok;
}

bool SettingsService::setLocale(std::optional<std::string> code) {
  // An empty code is treated as none, so setLocale("") removes the key and the desktop languages
  // apply.
  if (code && code->empty()) code.reset();
  if (code == locale_) return true;
  locale_ = code;
  // None removes the key instead of storing an empty string, which load would read as unset
  // anyway.
  bool ok = code ? store().setString(settings_keys::kLocale, *code) : store().remove(settings_keys::kLocale);
  notifyListeners();
  return ok;
}

bool SettingsService::setUndoDurationSeconds(int64_t seconds) {
  // Clamping comes before the equality check, so setting 15 while 10 is held changes nothing and
  // returns true.
  int v = clampInt(seconds, kMinUndoSeconds, kMaxUndoSeconds);
  if (v == undoDurationSeconds_) return true;
  undoDurationSeconds_ = v;
  bool ok = store().setInt(settings_keys::kUndoDurationSeconds, v);
  notifyListeners();
  return ok;
}

// Stamps out the boolean setters that share one shape: compare, assign, write through storeBool,
// notify, and return the write result.
#define TAMLO_BOOL_SETTER(method, field, key) \
  bool SettingsService::method(bool value) {  \
    if (value == field) return true;          \
    field = value;                            \
    bool ok = storeBool(key, value);          \
    notifyListeners();                        \
    return ok;                                \
  }

TAMLO_BOOL_SETTER(setTimerReorderToTop, timerReorderToTop_, settings_keys::kTimerReorderToTop)
TAMLO_BOOL_SETTER(setRecurResetAssignee, recurResetAssignee_, settings_keys::kRecurResetAssignee)
TAMLO_BOOL_SETTER(setListsAtEnd, listsAtEnd_, settings_keys::kListsAtEnd)
TAMLO_BOOL_SETTER(setOverdueReminderEnabled, overdueReminderEnabled_, settings_keys::kOverdueReminder)
TAMLO_BOOL_SETTER(setAddToBottom, addToBottom_, settings_keys::kAddToBottom)
#undef TAMLO_BOOL_SETTER

bool SettingsService::setOverdueReminderMinutes(int64_t minuteOfDay) {
  // A value such as 2000 is clamped to 1439 before the comparison, so it only changes anything
  // when 1439 is not already held.
  int v = clampInt(minuteOfDay, 0, kMaxReminderMinute);
  if (v == overdueReminderMinutes_) return true;
  overdueReminderMinutes_ = v;
  bool ok = store().setInt(settings_keys::kOverdueReminderMinutes, v);
  notifyListeners();
  return ok;
}

bool SettingsService::setLastOwnerTeamId(std::optional<std::string> teamId) {
  if (teamId == lastOwnerTeamId_) return true;
  lastOwnerTeamId_ = teamId;
  notifyListeners();
  // Listeners have already seen the new id when the write runs. A refused write still leaves the
  // id in memory.
  return teamId ? store().setString(settings_keys::kLastOwnerTeam, *teamId)
                : store().remove(settings_keys::kLastOwnerTeam);
}

bool SettingsService::setAssignedToMeOnly(bool value) {
  if (value == assignedToMeOnly_) return true;
  assignedToMeOnly_ = value;
  notifyListeners();
  // Only true is stored; false removes the key, and load's default of false reads that back the
  // same.
  return value ? store().setBool(settings_keys::kAssignedToMeOnly, true)
               : store().remove(settings_keys::kAssignedToMeOnly);
}

bool SettingsService::setOwnerFilter(const OwnerFilter& filter) {
  if (filter == ownerFilter_) return true;
  ownerFilter_ = filter;
  notifyListeners();
  // The all filter is stored as an absent key, which load turns back into all.
  if (filter.kind() == OwnerFilterKind::all) return store().remove(settings_keys::kOwnerFilter);
  return store().setString(settings_keys::kOwnerFilter, filter.encode());
}

// ---- languages ------------------------------------------------------------

const std::vector<AppLanguage>& appLanguages() {
  // The table order is the order the languages are offered in. supportedLanguageCodes lists the
  // same nine codes sorted.
  static const std::vector<AppLanguage> table = {
      {"de", "Deutsch"}, {"en", "English"}, {"fr", "Français"}, {"it", "Italiano"}, {"es", "Español"},
      {"hu", "Magyar"},  {"pl", "Polski"},  {"hr", "Hrvatski"}, {"el", "Ελληνικά"},
  };
  return table;
}

const std::vector<std::string_view>& supportedLanguageCodes() {
  static const std::vector<std::string_view> codes = {"de", "el", "en", "es", "fr", "hr", "hu", "it", "pl"};
  return codes;
}

std::optional<std::string_view> appLanguageName(std::string_view code) {
  for (const AppLanguage& l : appLanguages()) {
    if (l.code == code) return l.nativeName;
  }
  return std::nullopt;
}

namespace {

// "de_DE.UTF-8@euro" → {"de_de", "de"}: the tag without codeset and modifier,
// and its language code, both lower-cased.
struct LanguageTag {
  std::string full;
  std::string language;
};

// Stops at the first '.' or '@' and turns '-' into '_', so "pt-BR.UTF-8" gives full "pt_br" and
// language "pt". A tag without '_' gets equal fields.
LanguageTag parseTag(std::string_view text) {
  LanguageTag tag;
  for (char c : text) {
    if (c == '.' || c == '@') break;
    tag.full.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
  }
  std::replace(tag.full.begin(), tag.full.end(), '-', '_');
  tag.language = tag.full.substr(0, tag.full.find('_'));
  return tag;
}

bool isSupported(std::string_view code) {
  const auto& codes = supportedLanguageCodes();
  return std::find(codes.begin(), codes.end(), code) != codes.end();
}

constexpr const char* kFirstLanguage = "de";

}  // namespace

std::string resolveAppLocale(std::optional<std::string_view> code) {
  if (code) {
    LanguageTag tag = parseTag(*code);
    // A missing code and any language outside the nine both give "en".
    if (isSupported(tag.language)) return tag.language;
  }
  return "en";
}

std::string appLocaleInEffect(const std::optional<std::string>& setting,
                              const std::vector<std::string>& desktop) {
  if (setting && !setting->empty()) {
    LanguageTag tag = parseTag(*setting);
    // A setting whose language is not supported falls to "de" and does not consult the desktop
    // languages.
    return isSupported(tag.language) ? tag.language : kFirstLanguage;
  }
  // The toolkit's resolution: an exact match anywhere wins, except that a
  // language-code match of the first preference is taken at once.
  std::optional<std::string> byLanguage;
  bool first = true;
  for (const std::string& entry : desktop) {
    LanguageTag tag = parseTag(entry);
    // Entries like "C" and "POSIX", which g_get_language_names lists, are skipped without using up
    // the first-preference slot.
    if (tag.language.empty() || tag.language == "c" || tag.language == "posix") continue;
    // A supported tag that is a bare language code, such as "fr", wins wherever it stands in the
    // list.
    if (tag.full == tag.language && isSupported(tag.language)) return tag.language;
    if (!byLanguage && isSupported(tag.language)) {
      // For example, ["de_AT", "fr"] returns "de" at once. ["xx", "de_AT", "fr"] records "de" as a
      // fallback and then returns "fr" on its exact match.
      if (first) return tag.language;
      byLanguage = tag.language;
    }
    first = false;
  }
  // With no exact match, the earliest supported language code found is used; with none at all,
  // "de".
  if (byLanguage) return *byLanguage;
  return kFirstLanguage;
}

std::vector<std::string> desktopLanguages() {
  std::vector<std::string> out;
  // g_get_language_names returns a NULL-terminated array owned by GLib, and each name is copied
  // into the result.
  for (const gchar* const* name = g_get_language_names(); name && *name; ++name) out.emplace_back(*name);
  return out;
}

}  // namespace tamlo
