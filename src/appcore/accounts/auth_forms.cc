/*
 * Holds the plain decisions of the account screens: validators that return an error text or none,
 * a digit filter and completeness test for six-digit codes, and translation of failures into user
 * text. knownAuthErrorText is the shared table of server error codes; callbackFailureText and
 * failureText consult it after their own special cases and otherwise fall back to a generic text
 * with the server's words quoted, capped at 120. failureOf turns a task's exception into a value
 * while cancellation still propagates.
 */
#include "accounts/auth_forms.h"

#include "l10n/app_localizations.h"
#include "platform/backend/auth_client.h"
#include "platform/display_text.h"
#include "platform/text.h"

namespace tamlo::accounts {
namespace {

// Registration asks for 8 characters and the reset screen for 6; both are counted in code points
// by characterCount.
constexpr std::size_t kRegisterMinLength = 8;
constexpr std::size_t kResetMinLength = 6;
// The product shows this text in every language.
constexpr const char* kResetMinLengthText = "Mindestens 6 Zeichen";

}  // namespace

std::size_t characterCount(std::string_view text) {
  std::size_t n = 0;
  for (const char c : text) {
    // A byte starts a code point unless its top two bits are 10, the mark of a UTF-8 continuation
    // byte. Example: "né" is bytes 6E C3 A9; A9 & C0 is 80, so it is skipped and the count is 2,
    // not 3.
    if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++n;
  }
  return n;
}

std::optional<std::string> checkRequired(std::string_view text, const l10n::AppLocalizations& t) {
  // Only a truly empty string fails; spaces pass, unlike checkEmail, which rejects blank text.
  if (text.empty()) return t.validationRequired();
  return std::nullopt;
}

std::optional<std::string> checkEmail(std::string_view text, const l10n::AppLocalizations& t) {
  if (isBlankText(text)) return t.validationRequired();
  // An '@' anywhere is enough; this checks presence only, not the shape of an address.
  if (text.find('@') == std::string_view::npos) return t.validationInvalidEmail();
  return std::nullopt;
}

std::optional<std::string> checkNewPassword(std::string_view text, const l10n::AppLocalizations& t) {
  if (text.empty()) return t.validationRequired();
  // Spaces count like any character: seven spaces and an "x" make 8 and pass.
  if (characterCount(text) < kRegisterMinLength) return t.validationMinLength();
  return std::nullopt;
}

std::optional<std::string> checkResetPassword(std::string_view text, const l10n::AppLocalizations& t) {
  if (text.empty()) return t.validationRequired();
  // Unlike the other checks, this text comes from the fixed constant, not the catalogue.
  if (characterCount(text) < kResetMinLength) return std::string(kResetMinLengthText);
  return std::nullopt;
}

std::optional<std::string> checkConfirmation(std::string_view confirmation, std::string_view password,
                                             bool requireFilled, const l10n::AppLocalizations& t) {
  // Without requireFilled, an empty confirmation passes against an empty password and reports a
  // mismatch against a filled one.
  if (requireFilled && confirmation.empty()) return t.validationRequired();
  if (confirmation != password) return t.validationPasswordsMismatch();
  return std::nullopt;
}

std::string codeFieldText(std::string_view typed) {
  std::string out;
  for (const char c : typed) {
    // Non-digits are dropped and digits after the sixth ignored: "12-34 56 78" gives "123456".
    if (c >= '0' && c <= '9' && out.size() < kCodeLength) out += c;
  }
  return out;
}

bool isCompleteCode(std::string_view text) {
  // Surrounding whitespace is trimmed first; six characters of any kind count here, so only
  // codeFieldText makes them digits.
  return characterCount(trimText(text)) == kCodeLength;
}

std::string callbackFailureText(const platform::backend::CallbackOutcome& outcome,
                                const l10n::AppLocalizations& t) {
  // "network_failure" is not in the table, so it is checked on its own before it.
  if (outcome.code == "network_failure") return t.authNoConnection();
  if (auto known = knownAuthErrorText(outcome.code, t)) return *known;
  // A link without a description of its own shows only the invalid-link text; otherwise the
  // description follows on a new line, with 120 passed as its cap.
  if (trimText(outcome.linkText).empty()) return t.authLinkInvalid();
  return t.authLinkInvalid() + "\n" + t.authServerSaid(isolatedOutsideText(outcome.linkText, 120));
}

platform::Task<std::exception_ptr> failureOf(platform::Task<void> task) {
  std::exception_ptr failure;
  try {
    co_await std::move(task);
  } catch (const platform::CancelledError&) {
    throw;
  } catch (...) {
    // Any other exception, std or not, becomes the returned value.
    failure = std::current_exception();
  }
  co_return failure;
}

std::optional<std::string> knownAuthErrorText(std::string_view code, const l10n::AppLocalizations& t) {
  using Text = std::string (l10n::AppLocalizations::*)() const;
  // Several codes share one text: all session and token codes read as an ended session, and the
  // link and flow codes as an invalid link. Built once; a linear scan over its 22 entries finds
  // the first match.
  static const std::pair<std::string_view, Text> kKnown[] = {
      {"invalid_credentials", &l10n::AppLocalizations::authInvalidCredentials},
      {"email_not_confirmed", &l10n::AppLocalizations::emailNotVerifiedError},
      {"session_missing", &l10n::AppLocalizations::authSessionEnded},
      {"session_not_found", &l10n::AppLocalizations::authSessionEnded},
      {"session_expired", &l10n::AppLocalizations::authSessionEnded},
      {"refresh_token_not_found", &l10n::AppLocalizations::authSessionEnded},
      {"refresh_token_already_used", &l10n::AppLocalizations::authSessionEnded},
      {"bad_jwt", &l10n::AppLocalizations::authSessionEnded},
      {"no_authorization", &l10n::AppLocalizations::authSessionEnded},
      {"user_already_exists", &l10n::AppLocalizations::authEmailTaken},
      {"email_exists", &l10n::AppLocalizations::authEmailTaken},
      {"weak_password", &l10n::AppLocalizations::authWeakPassword},
      {"same_password", &l10n::AppLocalizations::authSamePassword},
      {"email_address_invalid", &l10n::AppLocalizations::validationInvalidEmail},
      {"validation_failed", &l10n::AppLocalizations::validationInvalidEmail},
      {"otp_expired", &l10n::AppLocalizations::authLinkInvalid},
      {"access_denied", &l10n::AppLocalizations::authLinkInvalid},
      {"flow_state_expired", &l10n::AppLocalizations::authLinkInvalid},
      {"flow_state_not_found", &l10n::AppLocalizations::authLinkInvalid},
      {"bad_code_verifier", &l10n::AppLocalizations::authLinkInvalid},
      {"mfa_verification_failed", &l10n::AppLocalizations::twoFactorWrongCode},
      {"mfa_challenge_expired", &l10n::AppLocalizations::twoFactorWrongCode},
  };
  // Each entry holds a member function pointer, called on t, so the text comes in t's language.
  for (const auto& [known, text] : kKnown)
    if (code == known) return (t.*text)();
  return std::nullopt;
}

std::string failureText(const std::exception_ptr& error, const std::string& fallback,
                        const l10n::AppLocalizations& t) {
  try {
    // Rethrowing is how the stored exception's type is tested.
    std::rethrow_exception(error);
  } catch (const platform::backend::AuthError& e) {
    // Rate limits come first: status 429, or any code starting with "over_", even one that also
    // appears in the table.
    if (e.status() == 429 || e.code().starts_with("over_")) return t.authRateLimited();
    // A status of 0 is treated as no connection.
    if (e.status() == 0) return t.authNoConnection();
    if (auto known = knownAuthErrorText(e.code(), t)) return *known;
    // The server's words are in its language and its choice: isolated, after ours.
    if (e.message().empty()) return fallback;
    const std::string said = t.authServerSaid(isolatedOutsideText(e.message(), 120));
    // With an empty fallback only the quoted server text shows; otherwise the fallback, a newline,
    // then the quote.
    return fallback.empty() ? said : fallback + "\n" + said;
  } catch (...) {
    // Any exception that is not an AuthError gets the fallback alone.
    return fallback;
  }
}

}  // namespace tamlo::accounts
