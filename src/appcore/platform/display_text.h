// Text that comes from another user or from outside (a teammate's name, a
// shared list's title, a mail's sender or attachment name, a server's error):
// direction controls in it would reorder what is drawn around it
// ("evil.com@admin" shown as "nimda@moc.live"), and its length is anyone's
// choice. Every such text goes through here before a label shows it.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace tamlo {

// Without the explicit direction controls (embeddings, overrides, isolates
// and the marks U+200E, U+200F, U+061C); ill-formed bytes become U+FFFD and
// a letter keeps at most 15 combining marks.
std::string withoutBidiControls(std::string_view text);

// Names are shown in one line of a header: a few words, never a page.
inline constexpr std::size_t kNameMaxCharacters = 100;
// A display name as it is stored: without direction or other control
// characters, trimmed, at most kNameMaxCharacters characters.
std::string cleanName(std::string_view text);

// Outside text set inside a sentence of the app: one line, without
// direction controls, at most maxCharacters (then "…"), in quotation marks
// and isolated, so it cannot turn the sentence around it.
std::string quotedOutsideText(std::string_view text, std::size_t maxCharacters = 120);

// Outside text drawn on its own (a name, a title): one line without
// direction controls, isolated from what surrounds it (first-strong
// isolation), cut to maxCharacters (then "…"); "" stays "".
std::string isolatedOutsideText(std::string_view text, std::size_t maxCharacters = kNameMaxCharacters);

}  // namespace tamlo
