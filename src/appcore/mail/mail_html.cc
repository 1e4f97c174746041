/*
 * Turns received mail HTML into text the mail view can draw, and holds the small colour, margin
 * and subject helpers the view uses. prepareForDisplay chains whole-text passes: style blocks are
 * cut, then namespaced tags, then empty paragraphs collapse to line breaks. With neutralize on,
 * style attributes, bgcolor and color attributes are also rewritten against the body's background.
 * Each pass copies the untouched spans of its input into a fresh string while walking forward
 * through it. NextChar objects, one per character sought in each pass, cache the next quote or '>'
 * so repeated lookups from rising positions stay cheap.
 */
#include "mail/mail_html.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <utility>

#include "platform/text.h"

namespace tamlo::mail {
namespace {

using theme::Argb;

bool isWs(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}
bool isAlpha(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
bool isDigit(char c) {
  return c >= '0' && c <= '9';
}
// ASCII only: bytes outside A–Z, UTF-8 sequences included, pass unchanged, so case-insensitive
// matching compares only ASCII letters.
char lower(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}
std::string lowerText(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = lower(c);
  return out;
}

// `word` is lower case.
bool startsCi(std::string_view text, size_t pos, std::string_view word) {
  // Gives false when fewer than word.size() characters remain after pos, including when pos is
  // past the end, so callers may probe near the end without their own checks. Only text is
  // lowered, which is why word must already be lower case.
  if (pos > text.size() || text.size() - pos < word.size()) return false;
  for (size_t i = 0; i < word.size(); ++i)
    if (lower(text[pos + i]) != word[i]) return false;
  return true;
}

// Returns the first match at or after from, testing the first letter before the full comparison.
// word must not be empty, since word[0] is read.
size_t findCi(std::string_view text, std::string_view word, size_t from) {
  for (size_t i = from; i + word.size() <= text.size(); ++i) {
    if (lower(text[i]) == word[0] && startsCi(text, i, word)) return i;
  }
  return std::string_view::npos;
}

// Finds the next occurrence of one character at or after a position, and
// remembers the answer: scans of hostile text ask again and again.
class NextChar {
 public:
  NextChar(std::string_view text, char c) : text_(text), c_(c) {}
  // A cached answer is reused when the earlier search began at or before pos and its hit is not
  // before pos, so it equals a fresh find; a cached npos holds for any later pos. Example: a
  // search from 10 found 40; asking from 25 returns 40 without scanning, and asking from 41 scans
  // again.
  size_t from(size_t pos) {
    if (searched_ && searchedFrom_ <= pos && (found_ == std::string_view::npos || found_ >= pos))
      return found_;
    searched_ = true;
    searchedFrom_ = pos;
    found_ = text_.find(c_, pos);
    return found_;
  }

 private:
  std::string_view text_;
  char c_;
  bool searched_ = false;
  size_t searchedFrom_ = 0;
  size_t found_ = std::string_view::npos;
};

size_t skipWs(std::string_view text, size_t pos) {
  while (pos < text.size() && isWs(text[pos])) ++pos;
  return pos;
}

// 1. <style…>…</style>
std::string removeStyleBlocks(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  size_t pos = 0;
  NextChar gt(text, '>');
  for (;;) {
    // Example: "a<style x>b</style>c" gives s = 1, g = 9 (the '>' after "x") and e = 11, so the
    // output is "ac". pos then skips the 8 characters of "</style>".
    const size_t s = findCi(text, "<style", pos);
    if (s == std::string_view::npos) break;
    const size_t g = gt.from(s + 6);
    // An opening tag that never reaches '>' stops the pass, and the text from pos on is kept
    // whole.
    if (g == std::string_view::npos) break;
    const size_t e = findCi(text, "</style>", g + 1);
    // No later block can close either.
    if (e == std::string_view::npos) break;
    out.append(text.substr(pos, s - pos));
    pos = e + 8;
  }
  out.append(text.substr(pos));
  return out;
}

// 2. </?prefix:name …>
std::string removeNamespacedTags(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  size_t pos = 0;
  size_t p = text.find('<');
  NextChar gt(text, '>');
  while (p != std::string_view::npos) {
    size_t q = p + 1;
    if (q < text.size() && text[q] == '/') ++q;
    const size_t prefix = q;
    while (q < text.size() && isAlpha(text[q])) ++q;
    // A match needs at least one letter of prefix, then ':', then at least one letter or digit. So
    // "<o:p>" and "</v:shape>" match, while "<a href>" and "<:x>" do not.
    bool match = q > prefix && q < text.size() && text[q] == ':';
    // q moves past the ':' even without a match; when there is no match, the branch below ignores
    // it.
    size_t local = ++q;
    while (match && q < text.size() && (isAlpha(text[q]) || isDigit(text[q]))) ++q;
    match = match && q > local;
    if (match) {
      // The whole tag up to its '>' goes, attributes included. A tag that never closes ends the
      // pass, and the rest is kept.
      const size_t g = gt.from(q);
      if (g == std::string_view::npos) break;
      out.append(text.substr(pos, p - pos));
      pos = g + 1;
      p = text.find('<', pos);
      continue;
    }
    // Not such a tag: the search goes on from the next character, so a '<' inside this span is
    // still examined.
    p = text.find('<', p + 1);
  }
  out.append(text.substr(pos));
  return out;
}

// The end of an empty <p> or <div> starting at p, or npos.
size_t emptyBlockEnd(std::string_view text, size_t p, NextChar& gt) {
  std::string_view name;
  // "<div" is tried before "<p", and the letter check below rejects longer names, so "<pre>" and
  // "<param>" never count as "<p".
  if (startsCi(text, p, "<div"))
    name = "div";
  else if (startsCi(text, p, "<p"))
    name = "p";
  else
    return std::string_view::npos;
  size_t q = p + 1 + name.size();
  if (q < text.size() && (isAlpha(text[q]) || isDigit(text[q]) || text[q] == '_'))
    return std::string_view::npos;
  // Attributes of the opening tag are skipped up to its '>'.
  const size_t g = gt.from(q);
  if (g == std::string_view::npos) return g;
  q = g + 1;
  // Content counts as empty when it holds only whitespace, &nbsp;, &#160; and <br>, <br/> or <br
  // /> tags, in any mix. Example: "<p> &nbsp;<br/></p>" is empty.
  for (;;) {
    if (q < text.size() && isWs(text[q]))
      ++q;
    else if (startsCi(text, q, "&nbsp;"))
      q += 6;
    else if (startsCi(text, q, "&#160;"))
      q += 6;
    else if (startsCi(text, q, "<br")) {
      size_t r = skipWs(text, q + 3);
      if (r < text.size() && text[r] == '/') ++r;
      if (r >= text.size() || text[r] != '>') break;
      q = r + 1;
    } else
      break;
  }
  // The closing tag must carry the opening tag's name, and whitespace may come before its '>'.
  // Anything else, such as text or an image, means the block is not empty.
  if (!startsCi(text, q, "</") || !startsCi(text, q + 2, name)) return std::string_view::npos;
  q = skipWs(text, q + 2 + name.size());
  if (q >= text.size() || text[q] != '>') return std::string_view::npos;
  return q + 1;
}

// 3. Each empty block, and each run of them back to back, becomes one <br>.
std::string collapseEmptyBlocks(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  size_t pos = 0;
  size_t lastEnd = std::string_view::npos;
  NextChar gt(text, '>');
  size_t p = text.find('<');
  while (p != std::string_view::npos) {
    const size_t e = emptyBlockEnd(text, p, gt);
    if (e == std::string_view::npos) {
      p = text.find('<', p + 1);
      continue;
    }
    out.append(text.substr(pos, p - pos));
    // A block that begins exactly where the previous one ended adds nothing, so "<p></p><div>
    // </div>x" gives "<br>x". Whitespace between two blocks breaks the run, and each block then
    // gets its own <br>.
    if (lastEnd != p) out.append("<br>");
    pos = lastEnd = e;
    // Searching from e also finds a block that starts right after this one.
    p = text.find('<', e);
  }
  out.append(text.substr(pos));
  return out;
}

// Splits a style value on ';' and rebuilds it. background and background-color go; color goes
// through adaptTextColor and is dropped when that gives none; every other declaration is kept,
// trimmed. Parts without ':' vanish. Example: "color:#888; background:#000; margin:0" gives
// "margin:0", since #888 is a grey.
std::string rewriteDeclarations(std::string_view css, Argb background) {
  std::string out;
  size_t start = 0;
  // The test is <= so that the part after the last ';', or an empty value, still gets one pass;
  // start then moves past the end and the loop stops.
  while (start <= css.size()) {
    size_t end = css.find(';', start);
    if (end == std::string_view::npos) end = css.size();
    const std::string_view part = css.substr(start, end - start);
    start = end + 1;
    const size_t colon = part.find(':');
    if (colon == std::string_view::npos) continue;
    const std::string property = lowerText(trimText(part.substr(0, colon)));
    std::string kept;
    if (property == "background" || property == "background-color") continue;
    if (property == "color") {
      auto adapted = adaptTextColor(part.substr(colon + 1), background);
      if (!adapted) continue;
      kept = "color:" + *adapted;
    } else {
      kept = std::string(trimText(part));
    }
    if (kept.empty()) continue;
    if (!out.empty()) out.append("; ");
    out.append(kept);
  }
  // Written back inside double quotes: a quote from a single-quoted value
  // must not end the attribute.
  std::string safe;
  for (char c : out) safe += c == '"' ? std::string("&quot;") : std::string(1, c);
  return safe;
}

// 5. style="…" / style='…'
std::string rewriteStyleAttributes(std::string_view text, Argb background) {
  std::string out;
  out.reserve(text.size());
  // There is one cache per quote kind, and a value's closing quote is looked up in the cache of
  // the quote that opened it.
  NextChar dq(text, '"'), sq(text, '\'');
  size_t pos = 0;
  // The search covers the whole text, not only the inside of tags. A hit counts only when '=' and
  // then a quote follow, with whitespace allowed between.
  size_t s = findCi(text, "style", 0);
  while (s != std::string_view::npos) {
    size_t q = skipWs(text, s + 5);
    bool match = q < text.size() && text[q] == '=';
    if (match) q = skipWs(text, q + 1);
    match = match && q < text.size() && (text[q] == '"' || text[q] == '\'');
    const size_t close = match ? (text[q] == '"' ? dq : sq).from(q + 1) : std::string_view::npos;
    // No quoted value here: the search for the next "style" starts one character on.
    if (close == std::string_view::npos) {
      s = findCi(text, "style", s + 1);
      continue;
    }
    out.append(text.substr(pos, s - pos));
    const std::string value = rewriteDeclarations(text.substr(q + 1, close - q - 1), background);
    // A value left empty removes the attribute together with its name. Otherwise the value is
    // written back in double quotes, whatever quote it had before.
    if (!value.empty()) out.append("style=\"" + value + "\"");
    pos = close + 1;
    s = findCi(text, "style", pos);
  }
  out.append(text.substr(pos));
  return out;
}

// One attribute found by nextAttribute. begin..end is the span the caller cuts out, leading
// whitespace included.
struct AttributeMatch {
  size_t begin;            // the white-space character before the name
  size_t end;              // after the value
  std::string_view value;  // without quotes
};

// "\s<name>\s*=\s*("…"|'…'|[^\s>]+)" from pos on.
std::optional<AttributeMatch> nextAttribute(std::string_view text, std::string_view name, size_t pos,
                                            NextChar& dq, NextChar& sq) {
  // The search starts at pos + 1 so that n - 1, the character tested as whitespace before the
  // name, is never before pos. Requiring that whitespace keeps "color" from matching inside
  // "bgcolor" or "data-color".
  size_t n = findCi(text, name, pos + 1);
  while (n != std::string_view::npos) {
    if (isWs(text[n - 1])) {
      size_t q = skipWs(text, n + name.size());
      if (q < text.size() && text[q] == '=') {
        q = skipWs(text, q + 1);
        // A quoted value without its closing quote falls through to the unquoted form, which then
        // starts at the quote character.
        if (q < text.size() && (text[q] == '"' || text[q] == '\'')) {
          const size_t close = (text[q] == '"' ? dq : sq).from(q + 1);
          if (close != std::string_view::npos)
            return AttributeMatch{n - 1, close + 1, text.substr(q + 1, close - q - 1)};
        }
        // An unquoted value runs to whitespace or '>'. An '=' with no value after it is no match,
        // and the search goes on.
        size_t e = q;
        while (e < text.size() && !isWs(text[e]) && text[e] != '>') ++e;
        if (e > q) return AttributeMatch{n - 1, e, text.substr(q, e - q)};
      }
    }
    n = findCi(text, name, n + 1);
  }
  return std::nullopt;
}

// 6 and 7: bgcolor goes; color is adapted or goes.
std::string rewriteAttribute(std::string_view text, std::string_view name, bool adapt, Argb background) {
  std::string out;
  out.reserve(text.size());
  NextChar dq(text, '"'), sq(text, '\'');
  size_t pos = 0;
  size_t from = 0;
  // Each match is cut out from its leading whitespace to the end of its value. With adapt, a
  // readable ` color="#rrggbb"` takes its place; without it nothing does, which is how bgcolor is
  // removed.
  while (auto m = nextAttribute(text, name, from, dq, sq)) {
    out.append(text.substr(pos, m->begin - pos));
    if (adapt) {
      if (auto c = adaptTextColor(m->value, background)) out.append(" color=\"" + *c + "\"");
    }
    pos = from = m->end;
    if (from >= text.size()) break;
  }
  out.append(text.substr(pos));
  return out;
}

// Lower case only, since readCssColor lowers the value first. -1 marks a non-hex character.
int hexValue(char c) {
  if (isDigit(c)) return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

std::optional<Argb> readHex(std::string_view v) {
  for (char c : v)
    if (hexValue(c) < 0) return std::nullopt;
  // Two digits make one byte. Example: "1a" gives 1 * 16 + 10 = 26.
  auto at = [&](size_t i) { return static_cast<uint8_t>(hexValue(v[i]) * 16 + hexValue(v[i + 1])); };
  if (v.size() == 3) {
    // The short form repeats each digit: multiplying by 17 maps "f" to 255 and "8" to 136, so
    // "#f80" equals "#ff8800".
    auto d = [&](size_t i) { return static_cast<uint8_t>(hexValue(v[i]) * 17); };
    return theme::argb(255, d(0), d(1), d(2));
  }
  // The alpha pair of an eight-digit value is ignored, so the colour is always opaque. Any other
  // length, including nothing after '#', gives none.
  if (v.size() == 6 || v.size() == 8) return theme::argb(255, at(0), at(2), at(4));
  return std::nullopt;
}

// "^rgba?\(\s*(\d+)\s*,\s*(\d+)\s*,\s*(\d+)"
std::optional<Argb> readRgb(std::string_view v) {
  // p stays 0 only when neither prefix matches, so 0 also serves as the no-match mark.
  size_t p = startsCi(v, 0, "rgba(") ? 5 : startsCi(v, 0, "rgb(") ? 4 : 0;
  if (p == 0) return std::nullopt;
  std::array<uint8_t, 3> ch{};
  for (size_t i = 0; i < 3; ++i) {
    p = skipWs(v, p);
    if (i > 0) {
      if (p >= v.size() || v[p] != ',') return std::nullopt;
      p = skipWs(v, p + 1);
    }
    const size_t start = p;
    long value = 0;
    while (p < v.size() && isDigit(v[p])) value = std::min(value * 10 + (v[p++] - '0'), 1000L);
    if (p == start) return std::nullopt;
    ch[i] = static_cast<uint8_t>(std::min(value, 255L));
  }
  return theme::argb(255, ch[0], ch[1], ch[2]);
}

// Only exact lower-case names match; readCssColor has already trimmed and lowered the value.
std::optional<Argb> readName(std::string_view v) {
  static constexpr std::pair<std::string_view, Argb> kNames[] = {
      {"black", 0xFF000000},   {"silver", 0xFFC0C0C0},   {"gray", 0xFF808080},    {"grey", 0xFF808080},
      {"white", 0xFFFFFFFF},   {"maroon", 0xFF800000},   {"red", 0xFFFF0000},     {"purple", 0xFF800080},
      {"fuchsia", 0xFFFF00FF}, {"magenta", 0xFFFF00FF},  {"green", 0xFF008000},   {"lime", 0xFF00FF00},
      {"olive", 0xFF808000},   {"yellow", 0xFFFFFF00},   {"navy", 0xFF000080},    {"blue", 0xFF0000FF},
      {"teal", 0xFF008080},    {"aqua", 0xFF00FFFF},     {"cyan", 0xFF00FFFF},    {"orange", 0xFFFFA500},
      {"pink", 0xFFFFC0CB},    {"brown", 0xFFA52A2A},    {"gold", 0xFFFFD700},    {"indigo", 0xFF4B0082},
      {"violet", 0xFFEE82EE},  {"darkblue", 0xFF00008B}, {"darkred", 0xFF8B0000}, {"darkgreen", 0xFF006400},
  };
  for (const auto& [name, value] : kNames)
    if (v == name) return value;
  return std::nullopt;
}

}  // namespace

std::optional<Argb> readCssColor(std::string_view value) {
  // A value starting with '#' is read only as hex, so a bad hex value gives none without trying
  // the other forms.
  const std::string v = lowerText(trimText(value));
  if (!v.empty() && v[0] == '#') return readHex(std::string_view(v).substr(1));
  if (auto rgb = readRgb(v)) return rgb;
  return readName(v);
}

// Works in HSL, where a saturation under 0.15 counts as grey. Lightness rises in 0.05 steps while
// hue and saturation stay as read, so a colour that already contrasts comes back as read.
// bodyColours turns neutralize on only for dark themes, where each step raises the contrast.
std::optional<std::string> adaptTextColor(std::string_view value, Argb background) {
  const auto color = readCssColor(value);
  if (!color) return std::nullopt;
  theme::Hsl hsl = theme::toHsl(*color);
  if (hsl.saturation < 0.15) return std::nullopt;
  Argb current = *color;
  // The loop always ends, because each step raises lightness toward the 0.95 cap that stops it.
  while (theme::contrastRatio(current, background) < 4.5 && hsl.lightness < 0.95) {
    hsl.lightness = std::min(hsl.lightness + 0.05, 0.95);
    current = theme::fromHsl(hsl);
  }
  // The alpha byte is forced to full before the colour is formatted.
  return theme::cssColor(current | 0xFF000000u);
}

std::string prepareForDisplay(std::string_view html, bool neutralize, Argb background) {
  // Style blocks go first, so the later passes never see the CSS text inside them.
  std::string text = collapseEmptyBlocks(removeNamespacedTags(removeStyleBlocks(html)));
  if (!neutralize) return text;
  text = rewriteStyleAttributes(text, background);
  // With adapt false, every bgcolor attribute is removed and nothing takes its place.
  text = rewriteAttribute(text, "bgcolor", false, background);
  return rewriteAttribute(text, "color", true, background);
}

bool hasBlockedImages(std::string_view html) {
  // The match is exact and case-sensitive, on the same marker text that unblockImages rewrites.
  return html.find("data-blocked-src=") != std::string_view::npos;
}

std::string unblockImages(std::string_view html) {
  static constexpr std::string_view kBlocked = "data-blocked-src=";
  std::string out;
  out.reserve(html.size());
  size_t pos = 0;
  // Each marker becomes plain "src=", keeping the value that follows, so every blocked image is
  // released at once. Text without the marker comes back unchanged.
  for (size_t f = html.find(kBlocked); f != std::string_view::npos; f = html.find(kBlocked, pos)) {
    out.append(html.substr(pos, f - pos));
    out.append("src=");
    pos = f + kBlocked.size();
  }
  out.append(html.substr(pos));
  return out;
}

// Tag names are compared in lower case, so "P" gets the same margin as "p".
std::optional<std::string> paragraphMargin(std::string_view tagName) {
  const std::string tag = lowerText(tagName);
  if (tag == "p") return "0 0 6px 0";
  if (tag == "div" || tag == "table" || tag == "tr" || tag == "td") return "0";
  return std::nullopt;
}

BodyColours bodyColours(bool darkTheme, bool originalColours, Argb highestSurface, Argb surface,
                        Argb onSurface) {
  // Original colours give a white background, fixed near-black text and no adapting. A dark theme
  // gives the highest surface with adapting, and a light theme gives the plain surface with the
  // mail's colours kept.
  if (originalColours) return {0xFFFFFFFF, 0xFF1A1A1A, false};
  if (darkTheme) return {highestSurface, onSurface, true};
  return {surface, onSurface, false};
}

// Example: "  RE: Plan " gives "RE: Plan" and "Plan" gives "Re: Plan"; a blank subject gives
// "Re:". The check ignores case but needs the colon, so "Report" still gets the prefix.
std::string replySubject(std::string_view subject) {
  const std::string_view trimmed = trimText(subject);
  if (trimmed.empty()) return "Re:";
  if (startsCi(trimmed, 0, "re:")) return std::string(trimmed);
  return "Re: " + std::string(trimmed);
}

}  // namespace tamlo::mail
