// What a failed call tells the user, in the catalogue's language. The raw
// text of the system or the server is for the log; the screen shows it only
// isolated inside a sentence of the user's language.
#pragma once

#include <exception>
#include <string>

#include "l10n/app_localizations.h"

namespace tamlo::l10n {

// The server could not be reached: refused, unreachable, timed out, no name,
// a broken TLS handshake.
bool isNetworkFailure(const std::exception& e);

// A network failure as "No connection to the server"; anything else the
// outside text, one line, isolated and cut, to go inside the catalogue's
// sentence ("Error: {error}").
std::string failureReason(const AppLocalizations& texts, const std::exception& e);

}  // namespace tamlo::l10n
