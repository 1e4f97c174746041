/*
 * Turns text that comes with a mail into safe pieces: UTF-8 is decoded to code points, cleaned or
 * capped, and encoded back. Recipient fields are split at commas and semicolons, and each piece
 * gets a light shape test; parseAddresses drops the whole field when any piece fails. File names
 * go from sanitizeFileName, which drops any path, to fileNameFromText, which replaces unsafe
 * characters, collapses white space and caps the length while keeping a short extension.
 */
#include "mail/mail_text.h"

#include "attachments/attachment_names.h"
#include "l10n/app_localizations_gen.h"
#include "l10n/number_text.h"
#include "platform/text.h"

namespace tamlo::mail {
namespace {

// Limits of a cleaned name. Characters count code points and bytes count the UTF-8 form; an
// extension of up to 12 characters, its dot included, survives the cut.
constexpr size_t kMaxChars = 120;
constexpr size_t kMaxBytes = 255;
constexpr size_t kMaxExtensionChars = 12;

bool isSpace(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000 || c == 0xFEFF;
}

// Characters that are not allowed in a file name, or that make a name read
// differently from what it is (right-to-left overrides hide an extension).
bool isUnsafe(char32_t c) {
  switch (c) {
    case '\\':
    case '/':
    case ':':
    case '*':
    case '?':
    case '"':
    case '<':
    case '>':
    case '|':
      return true;
    default:
      break;
  }
  // Reached for everything the switch let through: C0 and C1 controls, DEL, and the bidi marks,
  // embeddings, overrides and isolates.
  return c < 0x20 || (c >= 0x7F && c <= 0x9F) || c == 0x061C || c == 0x200E || c == 0x200F ||
         (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069);
}

size_t utf8Length(char32_t c) {
  // Bytes one code point takes in UTF-8; it assumes c is at most U+10FFFF.
  return c < 0x80 ? 1 : c < 0x800 ? 2 : c < 0x10000 ? 3 : 4;
}

size_t utf8Length(std::u32string_view s) {
  size_t n = 0;
  for (char32_t c : s) n += utf8Length(c);
  return n;
}

// The longest head of s within maxBytes.
std::u32string_view headWithin(std::u32string_view s, size_t maxBytes) {
  size_t bytes = 0, i = 0;
  while (i < s.size() && bytes + utf8Length(s[i]) <= maxBytes) bytes += utf8Length(s[i++]);
  return s.substr(0, i);
}

// Cuts to maxChars characters and maxBytes bytes, keeping a short extension.
std::u32string capLength(const std::u32string& s) {
  // Names within both limits come back unchanged.
  if (s.size() <= kMaxChars && utf8Length(s) <= kMaxBytes) return s;
  const size_t dot = s.rfind(U'.');
  // A dot at index 0 (".profile") is not treated as an extension, and neither is a suffix longer
  // than 12 characters.
  const bool keepExt = dot != std::u32string::npos && dot > 0 && s.size() - dot <= kMaxExtensionChars;
  const std::u32string_view ext = keepExt ? std::u32string_view(s).substr(dot) : std::u32string_view();
  std::u32string_view head = std::u32string_view(s).substr(0, keepExt ? dot : s.size());
  // Example: 130 x's plus ".pdf" is 134 characters. The head is cut to 120 - 4 = 116 characters,
  // then to 255 - 4 = 251 bytes, giving 120 characters with ".pdf" kept.
  head = head.substr(0, std::min(head.size(), kMaxChars - ext.size()));
  head = headWithin(head, kMaxBytes - utf8Length(ext));
  return std::u32string(head) + std::u32string(ext);
}

}  // namespace

std::u32string decodeUtf8(std::string_view text) {
  std::u32string out;
  out.reserve(text.size());
  size_t i = 0;
  while (i < text.size()) {
    const auto b0 = static_cast<unsigned char>(text[i]);
    // Sequence length comes from the lead byte's high bits. A continuation byte, or 0xF8 and
    // above, gives 0, which marks the byte as malformed.
    size_t len = b0 < 0x80 ? 1 : (b0 >> 5) == 0x6 ? 2 : (b0 >> 4) == 0xE ? 3 : (b0 >> 3) == 0x1E ? 4 : 0;
    char32_t c = len == 1 ? b0 : len == 2 ? (b0 & 0x1F) : len == 3 ? (b0 & 0x0F) : (b0 & 0x07);
    bool ok = len > 0 && i + len <= text.size();
    for (size_t k = 1; ok && k < len; ++k) {
      const auto b = static_cast<unsigned char>(text[i + k]);
      ok = (b & 0xC0) == 0x80;
      c = (c << 6) | (b & 0x3F);
    }
    // Overlong forms, surrogates and values past U+10FFFF are malformed too.
    ok = ok && c <= 0x10FFFF && !(c >= 0xD800 && c <= 0xDFFF) && utf8Length(c) == len;
    out.push_back(ok ? c : U'\uFFFD');
    // Only one byte is skipped on error. C0 80 encodes 0 in two bytes where one suffices, so it
    // reads as U+FFFD; the following 0x80 then has length 0 and becomes a second U+FFFD.
    i += ok ? len : 1;
  }
  return out;
}

std::string encodeUtf8(std::u32string_view text) {
  std::string out;
  // Writes each code point without checking its range, as decodeUtf8's output needs; the reserve
  // is only a lower bound.
  out.reserve(text.size());
  for (char32_t c : text) {
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else if (c < 0x800) {
      out += static_cast<char>(0xC0 | (c >> 6));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      out += static_cast<char>(0xE0 | (c >> 12));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (c >> 18));
      out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return out;
}

std::vector<std::string> splitAddresses(std::string_view field) {
  std::vector<std::string> out;
  size_t start = 0;
  // The <= lets the text after the last separator be read; empty pieces are dropped, so "a," gives
  // {"a"} and an empty field gives no addresses.
  while (start <= field.size()) {
    size_t end = field.find_first_of(",;", start);
    if (end == std::string_view::npos) end = field.size();
    const std::string_view piece = trimText(field.substr(start, end - start));
    if (!piece.empty()) out.emplace_back(piece);
    start = end + 1;
  }
  return out;
}

bool isValidAddress(std::string_view address) {
  const size_t at = address.find('@');
  if (at == std::string_view::npos || at == 0 || address.find('@', at + 1) != std::string_view::npos)
    return false;
  for (char32_t c : decodeUtf8(address))
    if (isSpace(c) || c < 0x20 || c == 0x7F) return false;
  const std::string_view domain = address.substr(at + 1);
  // The search starts at 1, so a leading dot does not count; dot + 1 < size rejects a domain whose
  // found dot is its last character.
  const size_t dot = domain.find('.', 1);
  return dot != std::string_view::npos && dot + 1 < domain.size();
}

std::optional<std::vector<std::string>> parseAddresses(std::string_view field) {
  auto list = splitAddresses(field);
  for (const auto& a : list)
    if (!isValidAddress(a)) return std::nullopt;
  return list;
}

std::string sanitizeFileName(std::string_view name) {
  // A sender's "../x" or "/etc/x" names a file, not a place to put it.
  const size_t separator = name.find_last_of("/\\");
  // "a/" leaves nothing and so becomes "anhang".
  if (separator != std::string_view::npos) name.remove_prefix(separator + 1);
  return fileNameFromText(name);
}

std::string fileNameFromText(std::string_view name) {
  std::u32string cleaned;
  bool pendingSpace = false;
  for (char32_t c : decodeUtf8(name)) {
    // Replacement comes before the space test. Tab, newline and U+0085 count as unsafe and become
    // "_", so only the other white space collapses.
    if (isUnsafe(c)) c = U'_';
    if (isSpace(c)) {
      // Leading white space is dropped, and a run becomes one space written before the next kept
      // character; trailing runs are never written. "  a  b " gives "a b".
      pendingSpace = !cleaned.empty();
      continue;
    }
    if (pendingSpace) cleaned += U' ';
    pendingSpace = false;
    cleaned += c;
  }
  // A name of only "." or ".." is replaced like an empty one.
  if (cleaned.empty() || cleaned == U"." || cleaned == U"..") return "anhang";
  return encodeUtf8(capLength(cleaned));
}

std::string storageSafeName(std::string_view name) {
  std::string out;
  for (char32_t c : decodeUtf8(name)) {
    // Works on code points, so a multibyte character becomes a single "_"; a malformed byte
    // decodes to U+FFFD and also becomes "_".
    const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                       c == '_' || c == '.' || c == '-';
    out += plain ? static_cast<char>(c) : '_';
  }
  return out;
}

std::string sizeText(int64_t bytes, const l10n::AppLocalizations& texts) {
  // The decimal separator follows the texts' locale name, not the process's locale.
  return attachments::formatBytes(bytes, l10n::decimalSeparator(texts.localeName()));
}

}  // namespace tamlo::mail
