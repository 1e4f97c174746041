// Received mail HTML made ready for the mail view: office clutter removed,
// colours adapted to the background the body is drawn on, remote images kept
// behind `data-blocked-src` until the user asks for them. Pure text work, in
// linear scans: bodies come from strangers and may be huge or malformed.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "theme/color.h"

namespace tamlo::mail {

// An opaque colour read from a CSS value: #rgb, #rrggbb(aa), rgb()/rgba()
// with integers, or one of 28 names. None for anything else.
std::optional<theme::Argb> readCssColor(std::string_view value);

// The text colour a mail asked for, lightened until it reads against the
// background (contrast 4.5, or lightness 0.95), as "#rrggbb". None for
// greys (they take the page's own text colour) and for non-colours.
std::optional<std::string> adaptTextColor(std::string_view value, theme::Argb background);

// Style blocks, namespaced tags and empty blocks go; with neutralize, also
// backgrounds, and text colours go through adaptTextColor.
std::string prepareForDisplay(std::string_view html, bool neutralize, theme::Argb background);

bool hasBlockedImages(std::string_view html);
std::string unblockImages(std::string_view html);

// The margin the renderer gives an element, or none for its default.
std::optional<std::string> paragraphMargin(std::string_view tagName);

// How a body is drawn: on which background, in which base text colour, and
// whether its own colours are adapted (dark themes, unless the user asked
// for the mail's original colours, which are shown on white).
struct BodyColours {
  theme::Argb background;
  theme::Argb text;
  bool neutralize;
  friend bool operator==(const BodyColours&, const BodyColours&) = default;
};
BodyColours bodyColours(bool darkTheme, bool originalColours, theme::Argb highestSurface, theme::Argb surface,
                        theme::Argb onSurface);

// "Re: " before the trimmed subject, unless it already starts with "re:".
std::string replySubject(std::string_view subject);

}  // namespace tamlo::mail
