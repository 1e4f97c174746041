/*
 * Trims white space from both ends of UTF-8 text by walking one code point at a time from each
 * end, so the result is always a view into the input and empty text stays empty.
 */
#include "platform/text.h"

namespace tamlo {
namespace {

bool isSpaceCodePoint(char32_t c) {
  switch (c) {
    case 0x09:
    case 0x0A:
    case 0x0B:
    case 0x0C:
    case 0x0D:
    case 0x20:
    case 0x85:
    case 0xA0:
    case 0x1680:
    case 0x2028:
    case 0x2029:
    case 0x202F:
    case 0x205F:
    case 0x3000:
    case 0xFEFF:
      return true;
    default:
      return c >= 0x2000 && c <= 0x200A;
  }
}

// Decodes the code point at text[i] (lenient: a bad byte is one non-space unit).
char32_t decodeAt(std::string_view text, size_t i, size_t& len) {
  auto b = [&](size_t k) { return static_cast<unsigned char>(text[k]); };
  unsigned char c = b(i);
  size_t n = text.size() - i;
  if (c < 0x80) return len = 1, c;
  // Only one-, two- and three-byte forms are decoded, and only when the text holds enough bytes; a
  // four-byte lead or a stray byte yields the replacement code point with length 1, which is not a
  // space, so trimming stops there.
  if ((c & 0xE0) == 0xC0 && n >= 2) return len = 2, ((c & 0x1F) << 6) | (b(i + 1) & 0x3F);
  if ((c & 0xF0) == 0xE0 && n >= 3)
    return len = 3, ((c & 0x0F) << 12) | ((b(i + 1) & 0x3F) << 6) | (b(i + 2) & 0x3F);
  return len = 1, 0xFFFD;
}

}  // namespace

std::string_view trimText(std::string_view text) {
  size_t begin = 0;
  while (begin < text.size()) {
    size_t len = 1;
    if (!isSpaceCodePoint(decodeAt(text, begin, len))) break;
    begin += len;
  }
  size_t end = text.size();
  while (end > begin) {
    // Step back to the start of the last code point.
    size_t start = end - 1;
    while (start > begin && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80 && end - start < 4)
      --start;
    size_t len = 1;
    // For example, with "a" followed by C2 A0, start steps back from 2 to 1 and decodes U+00A0
    // with length 2. Since 1+2 equals end, end becomes 1 and the result is "a". A sequence that
    // does not end exactly at end stops the trim.
    if (!isSpaceCodePoint(decodeAt(text, start, len)) || start + len != end) break;
    end = start;
  }
  return text.substr(begin, end - begin);
}

bool isBlankText(std::string_view text) {
  return trimText(text).empty();
}

}  // namespace tamlo
