// What the mail view draws of a body, made off the main loop: the web page
// for an HTML body and the shown part of a plain one. Both are cut to a size
// a window draws at once; a cut body says so, and the rest opens in the mail
// program. Pure text work, safe on a worker thread.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "mail/mail_html.h"

namespace tamlo::mail {

// HTML beyond this is not drawn (bytes of the stored body).
inline constexpr std::size_t kBodyHtmlShownMax = 512 * 1024;
// Plain text beyond this is not drawn (bytes).
inline constexpr std::size_t kBodyTextShownMax = 256 * 1024;
// Without the web view the text goes into a label, which lays out on the
// main loop: far less of it.
inline constexpr std::size_t kBodyTextLabelMax = 4 * 1024;

struct BodyDocument {
  std::string page;  // the whole web page, or the plain text shown
  bool cut = false;
  bool blockedImages = false;  // remote pictures wait for "Show"
};

// The page for the web view: the mail's markup prepared for the colours,
// remote images unblocked when asked, every form control inert, the page's
// title our own, NUL bytes dropped, at most maxBytes of the mail's markup.
BodyDocument htmlBodyDocument(std::string_view html, const BodyColours& colours, bool imagesShown,
                              std::size_t maxBytes = kBodyHtmlShownMax);

// The plain text shown: control characters other than line breaks and tabs
// dropped, cut on a character boundary after at most maxBytes.
BodyDocument textBodyDocument(std::string_view text, std::size_t maxBytes = kBodyTextShownMax);

// The plain text as a web page in the body's colours: escaped, its line
// breaks kept, long words broken. Laid out by the web view, off the window's loop.
BodyDocument textBodyPage(std::string_view text, const BodyColours& colours,
                          std::size_t maxBytes = kBodyTextShownMax);

// The longest start of text of at most maxBytes that ends on a whole UTF-8 character.
std::string_view utf8Prefix(std::string_view text, std::size_t maxBytes);

}  // namespace tamlo::mail
