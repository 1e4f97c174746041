// Small texts of mail: recipient lists as typed, file names from outside
// made safe for the local disk and for storage paths.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tamlo::l10n {
class AppLocalizations;
}

namespace tamlo::mail {

// A file's size ("117,2 KB" in German) in the language of the texts shown
// beside it, whatever the process's locale says.
std::string sizeText(int64_t bytes, const l10n::AppLocalizations& texts);

// A field's text split at "," and ";", each piece trimmed, empty ones dropped.
std::vector<std::string> splitAddresses(std::string_view field);
// One "@", no white space or control character, something before the "@",
// and a dot inside the part after it (not its first or last character).
bool isValidAddress(std::string_view address);
// The addresses of a field, or none when one of them is not valid.
std::optional<std::vector<std::string>> parseAddresses(std::string_view field);

// A name safe for a local file, and the name shown for it: only what follows
// the last "/" or "\\", other unsafe characters, controls, DEL and bidi
// controls become "_", white space collapses, at most 120 characters and 255
// bytes (cut on a character, keeping a short extension); "anhang" when
// nothing is left.
std::string sanitizeFileName(std::string_view name);
// The same for a name made from text (a subject): every "/" and "\\" is
// kept as "_", since the text names no path.
std::string fileNameFromText(std::string_view name);

// The last storage segment of a compose upload: every character other than
// [A-Za-z0-9_.-] becomes "_".
std::string storageSafeName(std::string_view name);

// Code points of UTF-8 text; a malformed byte reads as U+FFFD.
std::u32string decodeUtf8(std::string_view text);
std::string encodeUtf8(std::u32string_view text);

}  // namespace tamlo::mail
