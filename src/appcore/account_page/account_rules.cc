/*
 * Implements the account page's rules without the toolkit. API key rows are read from backend
 * JSON, where any malformed field rejects the whole row, and are split by how long ago they were
 * revoked. Date and time texts come from ICU's best patterns for the shown language. It also
 * checks web addresses and picture bytes, and provides ProfileFlag, whose shared State lets a
 * running write outlive the flag that started it.
 */
#include "account_page/account_rules.h"

#include <algorithm>
#include <stdexcept>

#include <unicode/dtptngen.h>
#include <unicode/locid.h>
#include <unicode/smpdtfmt.h>
#include <unicode/timezone.h>

#include "l10n/app_localizations.h"
#include "l10n/date_pattern.h"
#include "models/iso_time.h"
#include "platform/picture_bytes.h"
#include "platform/text.h"

namespace tamlo::account {

// Loading only matters with a session: (false, true) gives signedOut and (true, true) gives
// loading.
AccountBody accountBodyFor(bool hasSession, bool loading) {
  if (!hasSession) return AccountBody::signedOut;
  return loading ? AccountBody::loading : AccountBody::signedIn;
}

// Noted "u1" with an event for "u1" keeps the page open; an event for "u2", or any event when none
// was noted, closes it.
bool signInClosesPage(const std::optional<std::string>& notedUserId, const std::string& eventUserId) {
  return !notedUserId || *notedUserId != eventUserId;
}

namespace {

// Throws instead of using a default, so a row missing id, name, prefix or created_at is rejected
// as a whole.
std::string requiredText(const nlohmann::json& row, const char* key) {
  if (!row.is_object() || !row.contains(key) || !row[key].is_string())
    throw std::runtime_error(std::string("api key row without ") + key);
  return row[key].get<std::string>();
}

// A missing key and JSON null both mean no time. A value that is present but not a string, or does
// not parse, throws.
std::optional<int64_t> optionalTime(const nlohmann::json& row, const char* key) {
  if (!row.contains(key) || row[key].is_null()) return std::nullopt;
  if (!row[key].is_string()) throw std::runtime_error(std::string("api key row with a bad ") + key);
  auto ms = models::parseIsoTime(row[key].get<std::string>());
  if (!ms) throw std::runtime_error(std::string("api key row with a bad ") + key);
  return ms;
}

}  // namespace

ApiKeyInfo ApiKeyInfo::fromRow(const nlohmann::json& row) {
  ApiKeyInfo key;
  key.id = requiredText(row, "id");
  key.name = requiredText(row, "name");
  key.prefix = requiredText(row, "prefix");
  auto created = models::parseIsoTime(requiredText(row, "created_at"));
  if (!created) throw std::runtime_error("api key row with a bad created_at");
  key.createdAtMs = *created;
  key.lastUsedAtMs = optionalTime(row, "last_used_at");
  key.revokedAtMs = optionalTime(row, "revoked_at");
  return key;
}

// Unrevoked keys stay active in their given order. A revoked key is kept only if its revocation is
// later than nowMs minus 90 days, so one revoked exactly 90 days ago is dropped.
SplitApiKeys splitApiKeys(const std::vector<ApiKeyInfo>& keys, int64_t nowMs) {
  SplitApiKeys split;
  for (const ApiKeyInfo& key : keys) {
    if (!key.revokedAtMs) {
      split.active.push_back(key);
    } else if (*key.revokedAtMs > nowMs - kRevokedKeysShownMs) {
      split.revoked.push_back(key);
    }
  }
  // Every entry here has a revokedAtMs, so both dereferences hold; the stable sort keeps the input
  // order among equal times.
  std::stable_sort(split.revoked.begin(), split.revoked.end(),
                   [](const ApiKeyInfo& a, const ApiKeyInfo& b) { return *a.revokedAtMs > *b.revokedAtMs; });
  return split;
}

std::string createdKeySecret(const nlohmann::json& answer) {
  const nlohmann::json* object = &answer;
  // Either the object itself or the first element of a list is read; an empty list throws.
  if (answer.is_array()) {
    if (answer.empty()) throw std::runtime_error("empty api key answer");
    object = &answer.front();
  }
  // Only checks that "id" is a text and throws without it; the value itself is not used.
  requiredText(*object, "id");
  return requiredText(*object, "api_key");
}

std::string numericDateTime(const l10n::AppLocalizations& texts, int64_t epochMs) {
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<icu::DateTimePatternGenerator> generator(
      icu::DateTimePatternGenerator::createInstance(icu::Locale(texts.localeName().c_str()), status));
  if (U_FAILURE(status)) return {};
  // Both lookups share status, so one check afterwards catches a failure in either; any failure
  // gives an empty text.
  const icu::UnicodeString pattern = generator->getBestPattern(icu::UnicodeString("yMd"), status) +
                                     icu::UnicodeString(" ") +
                                     generator->getBestPattern(icu::UnicodeString("Hm"), status);
  if (U_FAILURE(status)) return {};
  std::string text;
  pattern.toUTF8String(text);
  return l10n::formatDatePattern(texts, epochMs, text);
}

namespace {

// The language's best pattern for a skeleton; empty when ICU has none.
icu::UnicodeString bestPattern(const icu::Locale& locale, const char* skeleton) {
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<icu::DateTimePatternGenerator> generator(
      icu::DateTimePatternGenerator::createInstance(locale, status));
  if (U_FAILURE(status)) return {};
  icu::UnicodeString pattern = generator->getBestPattern(icu::UnicodeString(skeleton), status);
  return U_FAILURE(status) ? icu::UnicodeString() : pattern;
}

// Minutes after midnight through the language's best pattern for skeleton.
std::string formatTimeOfDay(const l10n::AppLocalizations& texts, const char* skeleton, int minutes) {
  const icu::Locale locale(texts.localeName().c_str());
  UErrorCode status = U_ZERO_ERROR;
  // When ICU has no pattern, bestPattern returns an empty one, and that empty pattern is what gets
  // formatted.
  icu::SimpleDateFormat format(bestPattern(locale, skeleton), locale, status);
  if (U_FAILURE(status)) return {};
  // Minutes after midnight, not a moment: read in a zone without shifts.
  format.setTimeZone(*icu::TimeZone::getGMT());
  icu::UnicodeString shown;
  // UDate counts milliseconds: 545 minutes becomes 32,700,000 ms, which reads as 09:05 in GMT.
  format.format(static_cast<UDate>(minutes) * 60'000.0, shown);
  std::string text;
  shown.toUTF8String(text);
  return text;
}

// Whether the language counts hours from 1 to 12: an "h" or "K" field
// outside the pattern's quoted words.
bool countsTwelveHours(const l10n::AppLocalizations& texts) {
  // The "j" skeleton resolves to the hour field the locale prefers; quoted literal text is skipped
  // so letters inside words do not count.
  const icu::UnicodeString pattern = bestPattern(icu::Locale(texts.localeName().c_str()), "j");
  bool quoted = false;
  for (int32_t i = 0; i < pattern.length(); ++i) {
    const char16_t c = pattern[i];
    // Each apostrophe opens or closes a quoted run.
    if (c == u'\'') quoted = !quoted;
    if (!quoted && (c == u'h' || c == u'K')) return true;
  }
  return false;
}

}  // namespace

// "j": the hour as the language counts it (13:05, or 1:05 PM).
std::string timeOfDayText(const l10n::AppLocalizations& texts, int minutes) {
  return formatTimeOfDay(texts, "jm", minutes);
}

std::string hourOfDayText(const l10n::AppLocalizations& texts, int hour) {
  // Twelve-hour languages get ICU's hour with its day period; all others get the bare hour as two
  // digits, so 9 becomes "09".
  if (countsTwelveHours(texts)) return formatTimeOfDay(texts, "j", hour * 60);
  return twoDigits(hour);
}

std::string twoDigits(int value) {
  // Tens are value / 10 % 10 and units are value % 10: 7 gives "07". Above 99 only the last two
  // digits stay, so 123 gives "23".
  return std::string{static_cast<char>('0' + value / 10 % 10), static_cast<char>('0' + value % 10)};
}

bool isWebAddress(std::string_view url) {
  const auto colon = url.find("://");
  if (colon == std::string_view::npos) return false;
  std::string scheme(url.substr(0, colon));
  std::transform(scheme.begin(), scheme.end(), scheme.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  if (scheme != "http" && scheme != "https") return false;
  const std::string_view rest = url.substr(colon + 3);
  // With none of "/", "?" or "#" present, hostEnd is npos and the host runs to the end of the
  // text.
  const auto hostEnd = rest.find_first_of("/?#");
  const std::string_view host = rest.substr(0, hostEnd);
  if (host.empty() || host.front() == ':' || host.front() == '@') return false;
  // No control characters or blanks anywhere in what the browser gets.
  return std::none_of(url.begin(), url.end(), [](unsigned char c) { return c <= 0x20 || c == 0x7f; });
}

std::optional<std::string> imageExtensionOf(std::string_view bytes) {
  const auto kind = platform::pictureKindOf(bytes);
  if (!kind) return std::nullopt;
  return std::string(platform::pictureExtension(*kind));
}

LegalAddresses defaultLegalAddresses() {
  const std::string base = "https://velkanstrom-tamlo.example/";
  return {base + "de/datenschutz", base + "en/privacy", base + "de/nutzungsbedingungen",
          base + "en/terms",       base + "de/haftung", base + "en/disclaimer"};
}

std::string legalAddressFor(const LegalAddresses& a, LegalPage page, std::string_view locale) {
  // The locale is parsed down to its language code, so any regional German variant counts as
  // German.
  const bool german = l10n::canonicalLanguageCode(l10n::parseLocale(locale).language) == "de";
  switch (page) {
    case LegalPage::privacyPolicy:
      return german ? a.privacyDe : a.privacyEn;
    case LegalPage::termsOfUse:
      return german ? a.termsDe : a.termsEn;
    case LegalPage::disclaimer:
      return german ? a.disclaimerDe : a.disclaimerEn;
  }
  // Reached only by a value outside the three named pages; it gives an empty address.
  return {};
}

// Shared between the flag and any drain in flight, so a write that finishes after the flag is gone
// still has valid state to update.
struct ProfileFlag::State {
  Writer write;
  Callbacks callbacks;
  bool stored = false;  // what the backend holds, as far as we know
  bool shown = false;   // what the switch shows
  bool enabled = false;
  bool writing = false;  // one write at a time per flag
  // Set by the destructor; from then on changed and failed are no longer called.
  bool detached = false;
  void changed() {
    if (!detached && callbacks.changed) callbacks.changed();
  }
};

ProfileFlag::ProfileFlag(bool fallback, Writer write, Callbacks callbacks)
    : state_(std::make_shared<State>()) {
  state_->write = std::move(write);
  state_->callbacks = std::move(callbacks);
  // The fallback serves as both the stored and the shown value until loaded() brings the backend's
  // value.
  state_->stored = state_->shown = fallback;
}

ProfileFlag::~ProfileFlag() {
  state_->detached = true;
}

void ProfileFlag::loaded(std::optional<bool> value) {
  // While a write runs, the arriving value is ignored so it cannot undo the user's pending choice.
  // The switch is enabled even when the value is none.
  if (value && !state_->writing) state_->stored = state_->shown = *value;
  state_->enabled = true;
  state_->changed();
}

bool ProfileFlag::shown() const {
  return state_->shown;
}
bool ProfileFlag::enabled() const {
  return state_->enabled;
}

void ProfileFlag::toggle(bool value) {
  // Toggles are ignored before loading and when they repeat the shown value.
  if (!state_->enabled || value == state_->shown) return;
  state_->shown = value;
  state_->changed();
  // A drain that is already running picks up the new value in its loop. Toggling on and then off
  // during a write makes it write true, see shown differ from stored, then write false.
  if (!state_->writing) platform::spawn(drain(state_), "mail");
}

// Writes until the backend holds what the switch shows; a failure puts the
// switch back to the stored value.
platform::Task<void> ProfileFlag::drain(std::shared_ptr<State> state) {
  state->writing = true;
  while (state->shown != state->stored) {
    const bool value = state->shown;
    std::string error;
    try {
      co_await state->write(value);
      state->stored = value;
      continue;
    } catch (const std::exception& e) {
      error = e.what();
    }
    // On failure the switch returns to the last value the backend accepted and the drain stops;
    // the next toggle starts a new one.
    state->shown = state->stored;
    state->writing = false;
    state->changed();
    if (!state->detached && state->callbacks.failed) state->callbacks.failed(error);
    co_return;
  }
  state->writing = false;
}

SignatureContent signatureContentOf(const std::optional<std::string>& stored) {
  // A missing or blank signature opens an empty document. A parse error also gives empty JSON but
  // reports the parser's message.
  if (!stored || trimText(*stored).empty()) return {};
  try {
    const auto ops = nlohmann::json::parse(*stored);
    if (ops.is_array() && !ops.empty()) return {*stored, std::nullopt};
    return {};
  } catch (const nlohmann::json::exception& e) {
    return {"", std::string(e.what())};
  }
}

platform::Task<std::vector<std::string>> removeAllFactors(
    std::function<platform::Task<std::vector<std::string>>()> listFactorIds,
    std::function<platform::Task<void>(std::string)> unenroll) {
  std::vector<std::string> errors;
  std::vector<std::string> ids;
  try {
    ids = co_await listFactorIds();
  } catch (const std::exception& e) {
    errors.push_back(e.what());
    // If the listing fails, that one error is returned and no factor is removed.
    co_return errors;
  }
  for (std::string& id : ids) {
    try {
      co_await unenroll(std::move(id));
    } catch (const std::exception& e) {
      // A failed removal is recorded and the loop goes on with the remaining factors.
      errors.push_back(e.what());
    }
  }
  co_return errors;
}

bool VersionTapCounter::tap(int64_t nowMs) {
  // A gap of 2000 ms or more resets the count before this tap. Taps 1000 ms apart complete on the
  // seventh, which returns true and starts the count again at zero.
  if (count_ > 0 && nowMs - lastMs_ >= kPauseMs) count_ = 0;
  lastMs_ = nowMs;
  if (++count_ < kTaps) return false;
  count_ = 0;
  return true;
}

std::string diagnosticsReport(const DiagnosticsInfo& info) {
  std::string out;
  auto line = [&out](std::string_view label, std::string_view value) {
    // An empty value prints as "-", so every label still appears in the report.
    out.append(label).append(": ").append(value.empty() ? "-" : value).append("\n");
  };
  line("Version", info.version);
  line("Backend", info.backendUrl);
  line("User", info.userId.value_or("signed out"));
  // The two-factor line appears only for a signed-in user.
  if (info.userId) line("Two-factor", info.twoFactor ? "on" : "off");
  line("Language", info.language);
  line("Theme", info.theme);
  return out;
}

}  // namespace tamlo::account
