// The decisions of the sign-in, registration, password and second-factor
// screens, kept apart from the widgets: field checks, the code field's
// filter, and the text a failed request shows.
#pragma once

#include <exception>
#include <optional>
#include <string>
#include <string_view>

#include "platform/task.h"

namespace tamlo::l10n {
class AppLocalizations;
}

namespace tamlo::platform::backend {
struct CallbackOutcome;
}

namespace tamlo::accounts {

// Each check answers the error text to show under the field, none when valid.
std::optional<std::string> checkRequired(std::string_view text, const l10n::AppLocalizations& t);
// Blank: required; without "@": invalid.
std::optional<std::string> checkEmail(std::string_view text, const l10n::AppLocalizations& t);
// Registration: at least 8 characters, counted untrimmed.
std::optional<std::string> checkNewPassword(std::string_view text, const l10n::AppLocalizations& t);
// The new-password screen asks for 6, with its own fixed text.
std::optional<std::string> checkResetPassword(std::string_view text, const l10n::AppLocalizations& t);
// requireFilled: an empty confirmation says "required" before "mismatch".
std::optional<std::string> checkConfirmation(std::string_view confirmation, std::string_view password,
                                             bool requireFilled, const l10n::AppLocalizations& t);

inline constexpr std::size_t kCodeLength = 6;
// What a code field keeps of typed text: its digits, at most six.
std::string codeFieldText(std::string_view typed);
// The trimmed text is exactly six characters.
bool isCompleteCode(std::string_view text);

// The catalogue's text for an authentication error code the app knows
// ("invalid_credentials", "session_not_found", "otp_expired", ...).
std::optional<std::string> knownAuthErrorText(std::string_view code, const l10n::AppLocalizations& t);

// The text of a failed request: a limit, a missing connection and a known
// error code get the catalogue's words; another authentication error shows
// fallback with the server's message quoted; any other error fallback.
std::string failureText(const std::exception_ptr& error, const std::string& fallback,
                        const l10n::AppLocalizations& t);

// What a refused sign-in or recovery link shows: the catalogue's text for a
// known error, else that the link is invalid, with the link's own
// description only quoted, capped and without direction controls.
std::string callbackFailureText(const platform::backend::CallbackOutcome& outcome,
                                const l10n::AppLocalizations& t);

// Runs task: none when it succeeded, else its failure. Cancellation passes through.
platform::Task<std::exception_ptr> failureOf(platform::Task<void> task);

// Characters of UTF-8 text (code points), as the length checks count them.
std::size_t characterCount(std::string_view text);

}  // namespace tamlo::accounts
