/*
 * Copies the account's theme mode, language and root list appearance between the settings and the
 * user's profiles row through the REST client. push writes the current values to the row with the
 * user's id. pull reads the same columns and applies each choice only when the local one still
 * equals what choicesOf captured when the pull was queued, then applies the root's values. Colours
 * travel as signed integers, and both calls catch and log every error.
 */
#include "sync/profile_settings.h"

#include <exception>

#include "platform/backend/rest_client.h"
#include "platform/log.h"
#include "settings/app_theme_mode.h"
#include "settings/settings_service.h"

namespace tamlo::profile_settings {

namespace {

constexpr const char* kColumns =
    "settings_theme_mode,settings_locale,settings_root_theme_index,settings_root_color_top,"
    "settings_root_color_bottom";

nlohmann::ordered_json colourCell(const std::optional<uint32_t>& colour) {
  // A missing custom colour is written as null, which clears the stored one.
  return colour ? nlohmann::ordered_json(toSignedColour(*colour)) : nlohmann::ordered_json(nullptr);
}

// An integer column or none for null; another type throws.
std::optional<int64_t> intColumn(const nlohmann::ordered_json& row, const char* column) {
  auto it = row.find(column);
  if (it == row.end() || it->is_null()) return std::nullopt;
  if (!it->is_number_integer()) throw std::runtime_error(std::string(column) + " is not an integer");
  return it->get<int64_t>();
}

void applyRoot(const nlohmann::ordered_json& row, TodoNode& root) {
  const std::optional<int64_t> themeIndex = intColumn(row, "settings_root_theme_index");
  const std::optional<int64_t> top = intColumn(row, "settings_root_color_top");
  const std::optional<int64_t> bottom = intColumn(row, "settings_root_color_bottom");
  // All three columns are read first, so a wrongly typed colour throws even without an index. A
  // null colour clears the root's custom one.
  if (!themeIndex) return;
  root.themeIndex = *themeIndex;
  root.customColorTop = top ? std::optional<uint32_t>(fromSignedColour(*top)) : std::nullopt;
  root.customColorBottom = bottom ? std::optional<uint32_t>(fromSignedColour(*bottom)) : std::nullopt;
}

}  // namespace

int64_t toSignedColour(uint32_t argb) {
  // 0xFF112233, which is 4279312947, is at least 0x80000000, so it becomes 4279312947 - 4294967296
  // = -15654349. Smaller values pass unchanged.
  return argb >= 0x80000000u ? static_cast<int64_t>(argb) - 0x100000000LL : static_cast<int64_t>(argb);
}

uint32_t fromSignedColour(int64_t value) {
  // The inverse: -15654349 + 4294967296 gives back 0xFF112233.
  return static_cast<uint32_t>(value < 0 ? value + 0x100000000LL : value);
}

QueuedChoices choicesOf(const SettingsService& settings) {
  return {std::string(theme::appThemeModeName(settings.themeMode())), settings.locale()};
}

platform::Task<void> push(platform::backend::RestClient& rest, SettingsService& settings, std::string userId,
                          TodoNodePtr root) {
  try {
    platform::backend::Row update;
    update["settings_theme_mode"] = std::string(theme::appThemeModeName(settings.themeMode()));
    const std::optional<std::string>& locale = settings.locale();
    update["settings_locale"] = locale ? nlohmann::ordered_json(*locale) : nlohmann::ordered_json(nullptr);
    // Without a root the root columns are left out of the update, so the stored ones stay.
    if (root) {
      update["settings_root_theme_index"] = root->themeIndex;
      update["settings_root_color_top"] = colourCell(root->customColorTop);
      update["settings_root_color_bottom"] = colourCell(root->customColorBottom);
    }
    platform::backend::BoundQuery query = rest.from("profiles");
    query.eq("id", userId);
    co_await query.update(std::move(update), platform::backend::Returning::Minimal);
  } catch (...) {
    log::line("sync", "pushSettings failed: " + describeError(std::current_exception()));
  }
}

platform::Task<bool> pull(platform::backend::RestClient& rest, SettingsService& settings, TodoNodePtr root,
                          std::string userId, QueuedChoices queued) {
  try {
    platform::backend::BoundQuery query = rest.from("profiles");
    query.select(kColumns).eq("id", userId);
    std::optional<platform::backend::Row> row = co_await query.maybeSingle();
    // No row for this id: false, and nothing is applied.
    if (!row) co_return false;
    auto mode = row->find("settings_theme_mode");
    if (mode == row->end() || mode->is_null()) co_return true;  // nothing chosen on any device yet
    const QueuedChoices now = choicesOf(settings);
    // A mode the user changed after the pull was queued is kept. A stored mode that is not text or
    // is unknown becomes system.
    if (now.themeMode == queued.themeMode) {
      const std::optional<theme::AppThemeMode> parsed =
          mode->is_string() ? theme::parseAppThemeMode(mode->get<std::string>()) : std::nullopt;
      settings.setThemeMode(parsed.value_or(theme::AppThemeMode::system));
    }
    if (now.locale == queued.locale) {
      auto locale = row->find("settings_locale");
      // A stored locale that is not text clears the choice.
      settings.setLocale(locale != row->end() && locale->is_string()
                             ? std::optional<std::string>(locale->get<std::string>())
                             : std::nullopt);
    }
    // The root is applied last, so a type error thrown here comes after the theme mode and
    // language were already set.
    if (root) applyRoot(*row, *root);
  } catch (...) {
    log::line("sync", "pullSettings failed: " + describeError(std::current_exception()));
  }
  // This is reached both after a full apply and after a logged failure.
  co_return false;
}

}  // namespace tamlo::profile_settings
