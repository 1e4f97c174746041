// A task's mail written as a message file (.eml) for the desktop's mail
// program, when the server kept no raw source. Every header value is one
// line: whatever a sender put into names, addresses or ids cannot start a
// header of its own.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "models/mail_models.h"

namespace tamlo::mail {

// White space collapsed and trimmed; one RFC 2047 word when not ASCII, else
// the text (in double quotes with quoteIfPlain).
std::string encodeHeaderValue(std::string_view text, bool quoteIfPlain = false);

// "Sun, 1 Mar 2026 09:05:03 +0100" in the zone named by zoneId (a GLib
// identifier such as "-03:30" or "Europe/Berlin"); the local zone when empty.
std::string formatRfc5322Date(int64_t epochMs, const std::string& zoneId = {});

// The message: headers, then the HTML body (when not blank) or the plain
// text, UTF-8 in Base64 lines of 76 characters; CR LF throughout.
std::string buildEml(const models::TaskMail& mail, const std::optional<std::string>& html,
                     const std::string& zoneId = {});

// The trimmed subject (the id when blank), made safe, + ".eml".
std::string emlFileName(const models::TaskMail& mail);

}  // namespace tamlo::mail
