#include "mail/mail_body_document.h"

#include <glib.h>

#include "theme/color.h"

namespace tamlo::mail {
namespace {

// Markup cut at the last tag start before the limit, so no tag is left half
// written; the parser closes what stays open.
std::string_view markupPrefix(std::string_view html, std::size_t maxBytes) {
  if (html.size() <= maxBytes) return html;
  std::string_view head = utf8Prefix(html, maxBytes);
  const std::size_t lastTag = head.rfind('<');
  if (lastTag != std::string_view::npos && lastTag > 0) head = head.substr(0, lastTag);
  return head;
}

std::string withoutNul(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text)
    if (c != '\0') out.push_back(c);
  return out;
}

// Text for the page: escaped by GLib, which reads whole characters, so
// invalid bytes are made valid first rather than read past the end.
std::string escaped(std::string_view text) {
  gchar* valid = g_utf8_validate_len(text.data(), text.size(), nullptr)
                     ? g_strndup(text.data(), text.size())
                     : g_utf8_make_valid(text.data(), static_cast<gssize>(text.size()));
  gchar* escapedText = g_markup_escape_text(valid, -1);
  std::string out(escapedText);
  g_free(escapedText);
  g_free(valid);
  return out;
}

std::string pageHead(const BodyColours& colours) {
  return "<!DOCTYPE html><html><head><meta charset=\"utf-8\"><title></title><style>"
         "body{margin:12px;font:14px sans-serif;overflow-wrap:anywhere;background:" +
         theme::cssColor(colours.background) + ";color:" + theme::cssColor(colours.text) + "}";
}

}  // namespace

std::string_view utf8Prefix(std::string_view text, std::size_t maxBytes) {
  if (text.size() <= maxBytes) return text;
  std::size_t end = maxBytes;
  // Step back over continuation bytes to the start of the cut character.
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  return text.substr(0, end);
}

BodyDocument htmlBodyDocument(std::string_view html, const BodyColours& colours, bool imagesShown,
                              std::size_t maxBytes) {
  BodyDocument doc;
  const std::string_view shown = markupPrefix(html, maxBytes);
  doc.cut = shown.size() < html.size();
  const std::string clean = withoutNul(shown);
  const std::string source = imagesShown ? unblockImages(clean) : clean;
  doc.blockedImages = !imagesShown && hasBlockedImages(source);
  const std::string prepared = prepareForDisplay(source, colours.neutralize, colours.background);
  // The empty title comes first, so a <title> of the mail never names the
  // view; the disabled fieldset makes every form control of the mail inert;
  // long words break instead of widening the page.
  // Links the mail did not colour keep the engine's dark blue: on a dark
  // background they take a blue that reads there.
  std::string links;
  if (colours.neutralize)
    if (auto blue = adaptTextColor("#1A73E8", colours.background))
      links = "a:link,a:visited{color:" + *blue + "}";
  doc.page =
      "<!DOCTYPE html><html><head><meta charset=\"utf-8\"><title></title><style>"
      "body{margin:12px;font:14px sans-serif;overflow-wrap:anywhere;background:" +
      theme::cssColor(colours.background) + ";color:" + theme::cssColor(colours.text) +
      "}p{margin:0 0 6px 0}div,table,tr,td{margin:0}"
      "fieldset.tamlo-inert{border:0;margin:0;padding:0;min-width:0}"
      "input,textarea,select,button{pointer-events:none}" +
      links + "</style></head><body><fieldset class=\"tamlo-inert\" disabled>" + prepared +
      "</fieldset></body></html>";
  return doc;
}

BodyDocument textBodyDocument(std::string_view text, std::size_t maxBytes) {
  BodyDocument doc;
  const std::string_view shown = utf8Prefix(text, maxBytes);
  doc.cut = shown.size() < text.size();
  doc.page.reserve(shown.size());
  for (char c : shown) {
    const auto u = static_cast<unsigned char>(c);
    if (u < 0x20 && c != '\n' && c != '\t') continue;
    if (u == 0x7F) continue;
    doc.page.push_back(c);
  }
  return doc;
}

BodyDocument textBodyPage(std::string_view text, const BodyColours& colours, std::size_t maxBytes) {
  BodyDocument doc = textBodyDocument(text, maxBytes);
  doc.page = pageHead(colours) + "pre{margin:0;font:inherit;white-space:pre-wrap}</style></head><body><pre>" +
             escaped(doc.page) + "</pre></body></html>";
  return doc;
}

}  // namespace tamlo::mail
