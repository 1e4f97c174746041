// What of a text the widgets draw. A title can come from another member's
// device, so it may hold anything: thousands of combining marks on one
// letter make a glyph stack the X server refuses to allocate (and GTK ends
// the process), megabytes make every layout slow. Drawing goes through
// displayText; what is stored is never touched.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace tamlo::widgets {

struct DisplayTextLimits {
  // Code points kept of one user-perceived character (a letter with its
  // marks, an emoji sequence); the longest real emoji sequences stay whole.
  size_t codePointsPerGrapheme = 16;
  size_t graphemesPerLine = 500;
  size_t lines = 20;
  size_t graphemes = 2000;
};

// text as it may be drawn: valid UTF-8 (ill-formed bytes become U+FFFD),
// every paragraph separator a '\n', each grapheme, line and the whole capped
// by limits; a line or text cut short ends with "…".
std::string displayText(std::string_view text, const DisplayTextLimits& limits = {});

}  // namespace tamlo::widgets
