// The account page's decisions without the toolkit: which body shows, how
// API keys are split by age and read from the backend, which addresses may
// be opened, what a picked picture is, and the profile switches that show a
// choice at once but revert when the backend refuses it.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "l10n/app_localizations.h"
#include "platform/task.h"

namespace tamlo::account {

enum class AccountBody { loading, signedOut, signedIn };
// Without a session the signed-out view shows at once, never a spinner.
AccountBody accountBodyFor(bool hasSession, bool loading);

// A sign-in event closes the page only when it is another user's than the
// one noted when the page opened (none: opened signed out).
bool signInClosesPage(const std::optional<std::string>& notedUserId, const std::string& eventUserId);

struct ApiKeyInfo {
  std::string id;
  std::string name;
  std::string prefix;
  int64_t createdAtMs = 0;
  std::optional<int64_t> lastUsedAtMs;
  std::optional<int64_t> revokedAtMs;
  // Throws std::runtime_error when a text is missing or created_at does not parse.
  static ApiKeyInfo fromRow(const nlohmann::json& row);
};

struct SplitApiKeys {
  std::vector<ApiKeyInfo> active;   // in the given order
  std::vector<ApiKeyInfo> revoked;  // latest revoked first, at most 90 days old
};
inline constexpr int64_t kRevokedKeysShownMs = 7'776'000'000;
SplitApiKeys splitApiKeys(const std::vector<ApiKeyInfo>& keys, int64_t nowMs);

// The secret of a create_api_key or rotate_api_key answer (an object or a
// list led by one); throws std::runtime_error without a text "id" and "api_key".
std::string createdKeySecret(const nlohmann::json& answer);

// The locale's numeric date (day, month, year) and the time on the 24-hour
// clock, in local time: "1.12.2026 10:05" in German.
std::string numericDateTime(const l10n::AppLocalizations& texts, int64_t epochMs);
// A time of day given in minutes after midnight, as the language writes it.
std::string timeOfDayText(const l10n::AppLocalizations& texts, int minutes);
// An hour of the day (0 to 23) alone, as the language counts hours: "09"
// in German, "9 AM" in English.
std::string hourOfDayText(const l10n::AppLocalizations& texts, int hour);
// 0 to 99 as two digits: the minute beside it.
std::string twoDigits(int value);

// Only web addresses are handed to the desktop's opener.
bool isWebAddress(std::string_view url);

// "png", "jpg", "gif" or "webp" from the first bytes; none for anything else,
// whatever the file was called.
std::optional<std::string> imageExtensionOf(std::string_view bytes);
inline constexpr size_t kAvatarMaxBytes = 5'242'880;

struct LegalAddresses {
  std::string privacyDe, privacyEn, termsDe, termsEn, disclaimerDe, disclaimerEn;
};
LegalAddresses defaultLegalAddresses();
enum class LegalPage { privacyPolicy, termsOfUse, disclaimer };
// German pages for any German locale, English ones for every other.
std::string legalAddressFor(const LegalAddresses& addresses, LegalPage page, std::string_view locale);

// One boolean of the profile behind a switch. A toggle shows at once; writes
// of one flag run one after the other, the last choice last. When a write
// fails the switch goes back to the value the backend holds and onFailed
// says so. The owner must outlive nothing: writes in flight only touch the
// shared state, and callbacks stop once detach() ran.
class ProfileFlag {
 public:
  using Writer = std::function<platform::Task<void>(bool)>;
  struct Callbacks {
    std::function<void()> changed;
    std::function<void(const std::string& error)> failed;
  };
  ProfileFlag(bool fallback, Writer write, Callbacks callbacks);
  ~ProfileFlag();
  ProfileFlag(const ProfileFlag&) = delete;
  ProfileFlag& operator=(const ProfileFlag&) = delete;

  // The backend's value arrived (none: unreadable, the fallback stays); enables the switch.
  void loaded(std::optional<bool> value);
  bool shown() const;
  bool enabled() const;
  void toggle(bool value);

 private:
  struct State;
  static platform::Task<void> drain(std::shared_ptr<State> state);
  std::shared_ptr<State> state_;
};

// What the signature editor opens with: the stored Delta JSON when it is a
// non-empty operation list, else an empty document (a blank text, a JSON
// object or an empty list); unreadable JSON also names its error.
struct SignatureContent {
  std::string json;
  std::optional<std::string> unreadable;
};
SignatureContent signatureContentOf(const std::optional<std::string>& stored);

// Removes every verified factor (not only the first); the errors of the ones
// that could not be removed, empty when all went.
platform::Task<std::vector<std::string>> removeAllFactors(
    std::function<platform::Task<std::vector<std::string>>()> listFactorIds,
    std::function<platform::Task<void>(std::string)> unenroll);

// Seven taps on the version line, each less than two seconds after the one
// before, open the diagnostics page; a longer pause starts the count again.
class VersionTapCounter {
 public:
  static constexpr int kTaps = 7;
  static constexpr int64_t kPauseMs = 2000;
  // True for the tap that completes the seven; the count then starts at 0.
  bool tap(int64_t nowMs);
  int count() const { return count_; }

 private:
  int count_ = 0;
  int64_t lastMs_ = 0;
};

// What the diagnostics page reports for support; no token or key ever.
struct DiagnosticsInfo {
  std::string version;
  std::string backendUrl;
  std::optional<std::string> userId;
  bool twoFactor = false;
  std::string language;
  std::string theme;
};
std::string diagnosticsReport(const DiagnosticsInfo& info);

}  // namespace tamlo::account
