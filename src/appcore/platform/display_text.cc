/*
 * Cleans outside text in stages. filtered makes it valid UTF-8, drops direction controls and
 * excess marks, and can turn controls into spaces; capped cuts it by characters. The public
 * functions then trim, cap and wrap the result in isolates or quotes.
 */
#include "platform/display_text.h"

#include <glib.h>

#include "platform/text.h"

namespace tamlo {

namespace {

bool isBidiControl(gunichar c) {
  return c == 0x061C || c == 0x200E || c == 0x200F || (c >= 0x202A && c <= 0x202E) ||
         (c >= 0x2066 && c <= 0x2069);
}

bool isControl(gunichar c) {
  return c < 0x20 || (c >= 0x7F && c < 0xA0) || c == 0x2028 || c == 0x2029;
}

enum class Controls { keep, asSpaces };

// Thousands of marks on one letter draw a glyph stack the X server refuses
// to allocate; real text never needs more than a few.
constexpr int kMaxMarksPerLetter = 15;

// Valid UTF-8 of text without direction controls.
std::string filtered(std::string_view text, Controls controls) {
  gchar* valid = g_utf8_make_valid(text.data(), static_cast<gssize>(text.size()));
  std::string out;
  out.reserve(text.size());
  int marks = 0;
  for (const gchar* p = valid; *p; p = g_utf8_next_char(p)) {
    const gunichar c = g_utf8_get_char(p);
    // Skipped before the marks are counted, so a direction control between marks neither resets
    // the count nor adds to it.
    if (isBidiControl(c)) continue;
    // Counts consecutive marks: a letter followed by 20 marks keeps the letter and the first 15.
    marks = g_unichar_ismark(c) ? marks + 1 : 0;
    if (marks > kMaxMarksPerLetter) continue;
    // Line breaks and other controls become spaces, which keeps the result on one line.
    if (controls == Controls::asSpaces && isControl(c)) {
      out.push_back(' ');
      continue;
    }
    out.append(p, static_cast<size_t>(g_utf8_next_char(p) - p));
  }
  g_free(valid);
  return out;
}

std::string capped(std::string text, std::size_t maxCharacters, bool ellipsis) {
  const auto length = static_cast<std::size_t>(g_utf8_strlen(text.c_str(), -1));
  if (length <= maxCharacters) return text;
  // The ellipsis takes one of the allowed characters: "abcdefg" capped at 5 gives "abcd…", and at
  // 0 it gives "…" alone.
  const std::size_t keep = ellipsis && maxCharacters > 0 ? maxCharacters - 1 : maxCharacters;
  const gchar* end = g_utf8_offset_to_pointer(text.c_str(), static_cast<glong>(keep));
  text.resize(static_cast<std::size_t>(end - text.c_str()));
  if (ellipsis) text += "…";
  return text;
}

constexpr std::string_view kFirstStrongIsolate = "\u2068";
constexpr std::string_view kPopIsolate = "\u2069";

}  // namespace

std::string withoutBidiControls(std::string_view text) {
  return filtered(text, Controls::keep);
}

std::string cleanName(std::string_view text) {
  const std::string clean = filtered(text, Controls::asSpaces);
  // Trimmed again after capping, because the cut may end on a space.
  return std::string(trimText(capped(std::string(trimText(clean)), kNameMaxCharacters, false)));
}

std::string quotedOutsideText(std::string_view text, std::size_t maxCharacters) {
  const std::string line = filtered(text, Controls::asSpaces);
  return "“" + std::string(kFirstStrongIsolate) + capped(std::string(trimText(line)), maxCharacters, true) +
         std::string(kPopIsolate) + "”";
}

std::string isolatedOutsideText(std::string_view text, std::size_t maxCharacters) {
  const std::string line = filtered(text, Controls::asSpaces);
  // Only text that is empty after filtering stays empty; a line of spaces is still isolated.
  if (line.empty()) return line;
  return std::string(kFirstStrongIsolate) + capped(line, maxCharacters, true) + std::string(kPopIsolate);
}

}  // namespace tamlo
