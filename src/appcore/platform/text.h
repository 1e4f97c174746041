// White space in UTF-8 text as users type it: Unicode spaces count too.
#pragma once

#include <string_view>

namespace tamlo {

// True when the text holds nothing but white space (Unicode spaces included).
bool isBlankText(std::string_view text);
// The text without leading and trailing white space.
std::string_view trimText(std::string_view text);

}  // namespace tamlo
