/*
 * Caps a text for drawing by walking it one grapheme at a time with ICU's character break iterator
 * over a UTF-8 UText. Capper::run drives the iterator and hands each grapheme to takeGrapheme.
 * takeGrapheme counts graphemes, lines and graphemes per line, writes separators as '\n' and
 * appends ellipses. When a line overflows it sets skipTo_, and run jumps the iterator to the next
 * separator. Without ICU break data, fallback copies code points instead, and displayText skips
 * ICU altogether for short printable ASCII.
 */
#include "widgets/rules/display_text.h"

#include <unicode/brkiter.h>
#include <unicode/utext.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <memory>

namespace tamlo::widgets {

namespace {

constexpr std::string_view kEllipsis = "…";

bool isParagraphSeparator(UChar32 c) {
  // CR LF forms a single grapheme, so it yields a single line break.
  return c == '\n' || c == '\r' || c == 0x0B || c == 0x0C || c == 0x85 || c == 0x2028 || c == 0x2029;
}

// The byte offset of the next paragraph separator at or after from, or the end.
size_t nextSeparator(std::string_view text, size_t from) {
  for (size_t i = from; i < text.size(); ++i) {
    const auto b = static_cast<unsigned char>(text[i]);
    if (b == '\n' || b == '\r' || b == 0x0B || b == 0x0C) return i;
    // NEL and U+2028/U+2029 are matched on their UTF-8 byte sequences, so the scan needs no
    // decoding.
    if (b == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) == 0x85) return i;
    if (b == 0xE2 && i + 2 < text.size() && static_cast<unsigned char>(text[i + 1]) == 0x80) {
      const auto c = static_cast<unsigned char>(text[i + 2]);
      if (c == 0xA8 || c == 0xA9) return i;
    }
  }
  return text.size();
}

void appendCodePoint(std::string& out, UChar32 c) {
  char buffer[U8_MAX_LENGTH];
  int32_t length = 0;
  UBool error = false;
  U8_APPEND(buffer, length, U8_MAX_LENGTH, c, error);
  // A code point that U8_APPEND rejects is dropped rather than written.
  if (!error) out.append(buffer, static_cast<size_t>(length));
}

// The walk over one text, grapheme by grapheme.
class Capper {
 public:
  Capper(std::string_view text, const DisplayTextLimits& limits) : text_(text), limits_(limits) {}

  std::string run() {
    UErrorCode status = U_ZERO_ERROR;
    ut_ = utext_openUTF8(nullptr, text_.data(), static_cast<int64_t>(text_.size()), &status);
    std::unique_ptr<icu::BreakIterator> it(
        icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
    if (U_FAILURE(status) || !it) return fallback();
    it->setText(ut_, status);
    if (U_FAILURE(status)) return fallback();
    int32_t start = it->first();
    for (int32_t end = it->next(); end != icu::BreakIterator::DONE; start = end, end = it->next()) {
      if (!takeGrapheme(start, end)) break;
      // Only an overflowing line sets skipTo_ past end. following(skipTo_ - 1) returns the first
      // boundary after skipTo_ - 1, so the next grapheme taken is normally the separator itself,
      // and the line count advances.
      if (skipTo_ > static_cast<size_t>(end)) {
        end = it->following(static_cast<int32_t>(skipTo_ - 1));
        if (end == icu::BreakIterator::DONE) break;
      }
    }
    utext_close(ut_);
    return std::move(out_);
  }

 private:
  // False once the text is used up.
  bool takeGrapheme(int32_t start, int32_t end) {
    const UChar32 first = utext_char32At(ut_, start);
    if (isParagraphSeparator(first)) {
      if (++lines_ >= limits_.lines) return cut();
      out_ += '\n';
      lineGraphemes_ = 0;
      return true;
    }
    // The total cap is tested before the line cap, so a text that runs out of graphemes ends with
    // a single ellipsis.
    if (graphemes_ >= limits_.graphemes) return cut();
    // The grapheme that overflows the line is not counted or copied; a line overflowing with no
    // separator after it ends the walk.
    if (lineGraphemes_ >= limits_.graphemesPerLine) {
      out_ += kEllipsis;
      skipTo_ = nextSeparator(text_, static_cast<size_t>(end));
      lineGraphemes_ = 0;
      return skipTo_ < text_.size();
    }
    ++graphemes_;
    ++lineGraphemes_;
    utext_setNativeIndex(ut_, start);
    // Marks beyond codePointsPerGrapheme are dropped, so 3000 combining marks on one letter leave
    // the letter and 15 marks.
    for (size_t n = 0; n < limits_.codePointsPerGrapheme && utext_getNativeIndex(ut_) < end; ++n) {
      appendCodePoint(out_, UTEXT_NEXT32(ut_));
    }
    return true;
  }

  bool cut() {
    out_ += kEllipsis;
    return false;
  }

  // Without ICU's break data, one code point is one grapheme.
  std::string fallback() {
    if (ut_) utext_close(ut_);
    std::string out;
    int32_t i = 0;
    const auto length = static_cast<int32_t>(text_.size());
    // Here the cap is a byte budget of four bytes per allowed grapheme, tested before each code
    // point. Separators are neither normalised nor counted.
    while (i < length && out.size() < limits_.graphemes * 4) {
      UChar32 c = 0;
      U8_NEXT(text_.data(), i, length, c);
      // U8_NEXT gives a negative value for ill-formed bytes, which becomes U+FFFD.
      appendCodePoint(out, c < 0 ? 0xFFFD : c);
    }
    return out;
  }

  std::string_view text_;
  const DisplayTextLimits& limits_;
  UText* ut_ = nullptr;
  std::string out_;
  size_t graphemes_ = 0, lineGraphemes_ = 0, lines_ = 0, skipTo_ = 0;
};

}  // namespace

std::string displayText(std::string_view text, const DisplayTextLimits& limits) {
  // Most titles are short printable ASCII: one byte, one grapheme.
  const bool plain = text.size() <= std::min(limits.graphemesPerLine, limits.graphemes) &&
                     std::all_of(text.begin(), text.end(), [](char c) { return c >= 0x20 && c < 0x7F; });
  if (plain) return std::string(text);
  return Capper(text, limits).run();
}

}  // namespace tamlo::widgets
