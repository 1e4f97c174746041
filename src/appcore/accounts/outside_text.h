// Text that comes from outside (a name typed on another device, a server's
// error, a link's description): direction controls in it would reorder what
// is drawn around it ("evil.com@admin" shown as "nimda@moc.live"), and its
// length is anyone's choice.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace tamlo::accounts {

// Without the explicit direction controls (embeddings, overrides, isolates
// and the marks U+200E, U+200F, U+061C).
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

// Outside text drawn on its own, isolated from what surrounds it; cut to
// maxCharacters (then "…").
std::string isolatedOutsideText(std::string_view text, std::size_t maxCharacters = kNameMaxCharacters);

}  // namespace tamlo::accounts
