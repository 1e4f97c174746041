#include "mail_html_text.h"

#include <libxml/HTMLparser.h>
#include <libxml/HTMLtree.h>
#include <libxml/tree.h>

#include <glib.h>

#include <algorithm>
#include <climits>
#include <memory>
#include <vector>

namespace tamlo::server {
namespace {

bool named(const xmlNode* n, std::initializer_list<const char*> names) {
  for (const char* name : names)
    if (xmlStrcasecmp(n->name, reinterpret_cast<const xmlChar*>(name)) == 0) return true;
  return false;
}

bool hidden(const xmlNode* n) {
  return named(n, {"script", "style", "head", "title", "template", "noscript"});
}

bool paragraph(const xmlNode* n) {
  return named(n, {"p", "blockquote", "pre", "table", "ul", "ol"});
}

bool block(const xmlNode* n) {
  return named(
      n, {"p",   "div",   "li", "tr", "h1",      "h2",      "h3",     "h4",     "h5", "h6", "blockquote",
          "pre", "table", "ul", "ol", "section", "article", "header", "footer", "hr", "dd", "dt"});
}

// Collects text with breaks asked for but written only before more text,
// so that neither end of the result carries empty lines.
class TextOut {
 public:
  void text(std::string_view t, bool preformatted) {
    for (char c : t) {
      if (preformatted && c == '\n') {
        lineBreak();
        continue;
      }
      const bool space = c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f';
      if (space && !preformatted) {
        pendingSpace_ = !atLineStart();
        continue;
      }
      if (c == '\r') continue;
      flush();
      out_ += c;
    }
  }
  void lineBreak() {
    if (!out_.empty()) pendingBreaks_ = std::min(pendingBreaks_ + 1, 2);
    pendingSpace_ = false;
  }
  // lines: 1 ends the line, 2 also leaves an empty one (paragraphs).
  void blockBreak(int lines) {
    if (!out_.empty()) pendingBreaks_ = std::max(pendingBreaks_, lines);
    pendingSpace_ = false;
  }
  std::string take() { return std::move(out_); }

 private:
  bool atLineStart() const { return out_.empty() || out_.back() == '\n' || pendingBreaks_ > 0; }
  void flush() {
    out_.append(static_cast<std::size_t>(pendingBreaks_), '\n');
    if (pendingBreaks_ == 0 && pendingSpace_) out_ += ' ';
    pendingBreaks_ = 0;
    pendingSpace_ = false;
  }
  std::string out_;
  int pendingBreaks_ = 0;
  bool pendingSpace_ = false;
};

using DocPtr = std::unique_ptr<xmlDoc, decltype(&xmlFreeDoc)>;

DocPtr parseHtml(std::string_view html) {
  if (html.empty() || html.size() > INT_MAX) return DocPtr(nullptr, &xmlFreeDoc);
  return DocPtr(htmlReadMemory(html.data(), static_cast<int>(html.size()), nullptr, "UTF-8",
                               HTML_PARSE_RECOVER | HTML_PARSE_NOERROR | HTML_PARSE_NOWARNING |
                                   HTML_PARSE_NONET | HTML_PARSE_NODEFDTD | HTML_PARSE_IGNORE_ENC),
                &xmlFreeDoc);
}

std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(g_ascii_tolower(c));
  return out;
}

// A decoded character that could escape from CSS (a backslash would start a
// new escape, "<" could end a style element) becomes a space.
void appendCssChar(std::string& out, gunichar c) {
  if (c == '\\' || c == '<' || c == 0) {
    out += ' ';
    return;
  }
  char buf[6];
  out.append(buf, static_cast<std::size_t>(g_unichar_to_utf8(c, buf)));
}

bool cssSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f';
}

// Comments and escapes resolved, so "u\72l(" or "ur/**/l(" show what they are.
std::string decodeCss(std::string_view css) {
  std::string out;
  std::size_t i = 0;
  while (i < css.size()) {
    const char c = css[i];
    if (c == '/' && i + 1 < css.size() && css[i + 1] == '*') {
      const auto end = css.find("*/", i + 2);
      i = end == std::string_view::npos ? css.size() : end + 2;
      continue;
    }
    if (c != '\\') {
      out += (c == '<' || c == '\0') ? ' ' : c;
      ++i;
      continue;
    }
    ++i;
    gunichar code = 0;
    int digits = 0;
    while (digits < 6 && i < css.size() && g_ascii_isxdigit(css[i])) {
      code = code * 16 + static_cast<gunichar>(g_ascii_xdigit_value(css[i]));
      ++i;
      ++digits;
    }
    if (digits > 0) {
      if (i < css.size() && cssSpace(css[i]))
        i += (css[i] == '\r' && i + 1 < css.size() && css[i + 1] == '\n') ? 2 : 1;
      if (code == 0 || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) code = 0xFFFD;
      appendCssChar(out, code);
    } else if (i < css.size() && css[i] != '\n' && css[i] != '\r' && css[i] != '\f') {
      appendCssChar(out, static_cast<unsigned char>(css[i]));
      ++i;
    }
  }
  return out;
}

bool cssNameChar(char c) {
  return g_ascii_isalnum(c) || c == '-' || c == '_' || static_cast<unsigned char>(c) >= 0x80;
}

// Every CSS function that takes an address: url(), src(), image(),
// image-set(), cross-fade() and their vendor forms.
bool fetchingFunction(const std::string& name) {
  for (const char* part : {"url", "src", "image", "fade"})
    if (name.find(part) != std::string::npos) return true;
  return false;
}

bool isTag(const xmlNode* n, const char* name) {
  return xmlStrcasecmp(n->name, reinterpret_cast<const xmlChar*>(name)) == 0;
}

// Attributes whose address a renderer fetches without being asked.
bool fetchingAttribute(const xmlNode* element, const std::string& name) {
  static constexpr const char* kNames[] = {
      "src",  "srcset",  "lowsrc",   "dynsrc",   "background", "poster",      "data",   "codebase", "archive",
      "code", "classid", "longdesc", "manifest", "ping",       "imagesrcset", "srcdoc", "profile",  "icon"};
  for (const char* n : kNames)
    if (name == n) return true;
  // href fetches everywhere (stylesheets, base, svg images) but on links the user follows.
  const bool href = name == "href" || name.ends_with(":href");
  return href && !isTag(element, "a") && !isTag(element, "area");
}

// Addresses that load nothing from outside: the mail's own parts, inline
// pictures (no SVG, which may fetch on its own), and same-document fragments.
bool localAddress(std::string_view value, bool fragmentAllowed) {
  std::string v;
  // Renderers drop controls and white space from addresses before reading the scheme.
  for (unsigned char c : value)
    if (c > 0x20) v += static_cast<char>(g_ascii_tolower(c));
  return v.empty() || v.starts_with("cid:") ||
         (v.starts_with("data:image/") && !v.starts_with("data:image/svg")) ||
         (fragmentAllowed && v.starts_with("#"));
}

std::string textOf(const xmlNode* n) {
  xmlChar* raw = xmlNodeGetContent(n);
  std::string out = raw ? reinterpret_cast<const char*>(raw) : "";
  xmlFree(raw);
  return out;
}

void blockAttributes(xmlNode* element) {
  std::vector<xmlAttr*> attributes;
  for (xmlAttr* a = element->properties; a; a = a->next) attributes.push_back(a);
  for (xmlAttr* a : attributes) {
    const std::string name = lower(reinterpret_cast<const char*>(a->name));
    const std::string value = textOf(reinterpret_cast<xmlNode*>(a));
    if (name == "style") {
      xmlSetProp(element, a->name, reinterpret_cast<const xmlChar*>(blockCssUrls(value).c_str()));
      continue;
    }
    if (!fetchingAttribute(element, name) || localAddress(value, name.ends_with("href"))) continue;
    const std::string blocked = "data-blocked-" + name.substr(name.find(':') + 1);
    xmlRemoveProp(a);
    xmlSetProp(element, reinterpret_cast<const xmlChar*>(blocked.c_str()),
               reinterpret_cast<const xmlChar*>(value.c_str()));
  }
}

void blockStyleElement(xmlNode* style) {
  const std::string css = blockCssUrls(textOf(style));
  xmlNodeSetContent(style, nullptr);
  xmlAddChild(style, xmlNewDocText(style->doc, reinterpret_cast<const xmlChar*>(css.c_str())));
}

// Nodes that go whole: scripts, meta tags, and comments and processing
// instructions, which other parsers may end elsewhere.
bool dropped(const xmlNode* n) {
  if (n->type == XML_COMMENT_NODE || n->type == XML_PI_NODE) return true;
  if (n->type != XML_ELEMENT_NODE) return false;
  // A meta tag may name another charset (the text is stored as UTF-8) or a refresh to elsewhere.
  return isTag(n, "script") || isTag(n, "meta");
}

std::string escapedAsText(std::string_view text) {
  std::string out = "<pre>";
  for (char c : text) {
    if (c == '<')
      out += "&lt;";
    else if (c == '>')
      out += "&gt;";
    else if (c == '&')
      out += "&amp;";
    else
      out += c;
  }
  return out + "</pre>";
}

}  // namespace

std::string blockCssUrls(std::string_view css) {
  const std::string d = decodeCss(css);
  std::string out;
  std::size_t i = 0;
  while (i < d.size()) {
    if (!cssNameChar(d[i])) {
      out += d[i++];
      continue;
    }
    std::size_t j = i;
    while (j < d.size() && cssNameChar(d[j])) ++j;
    const std::string name = d.substr(i, j - i);
    const bool atRule = i > 0 && d[i - 1] == '@';
    if ((j < d.size() && d[j] == '(' && fetchingFunction(lower(name))) || (atRule && lower(name) == "import"))
      out += "blocked-";
    out += name;
    i = j;
  }
  return out;
}

std::string blockRemoteContent(std::string_view html) {
  if (html.empty()) return {};
  DocPtr doc = parseHtml(html);
  if (!doc) return escapedAsText(html);
  // Walked without recursion: received mail may nest as deep as it likes.
  std::vector<xmlNode*> todo;
  if (doc->children) todo.push_back(doc->children);
  while (!todo.empty()) {
    xmlNode* n = todo.back();
    todo.pop_back();
    if (n->next) todo.push_back(n->next);
    if (dropped(n)) {
      xmlUnlinkNode(n);
      xmlFreeNode(n);
      continue;
    }
    if (n->type != XML_ELEMENT_NODE) continue;
    blockAttributes(n);
    if (isTag(n, "style")) {
      blockStyleElement(n);
      continue;
    }
    if (n->children) todo.push_back(n->children);
  }
  // Written as UTF-8 whatever the mail's meta tag said: the text was read as UTF-8.
  std::unique_ptr<xmlOutputBuffer, decltype(&xmlOutputBufferClose)> out(xmlAllocOutputBuffer(nullptr),
                                                                        &xmlOutputBufferClose);
  if (!out) return {};
  htmlDocContentDumpFormatOutput(out.get(), doc.get(), "UTF-8", 0);
  xmlOutputBufferFlush(out.get());
  return std::string(reinterpret_cast<const char*>(xmlOutputBufferGetContent(out.get())),
                     xmlOutputBufferGetSize(out.get()));
}

std::string htmlToText(std::string_view html) {
  if (html.empty()) return {};
  std::unique_ptr<xmlDoc, decltype(&xmlFreeDoc)> doc(
      htmlReadMemory(html.data(), static_cast<int>(html.size()), nullptr, "UTF-8",
                     HTML_PARSE_RECOVER | HTML_PARSE_NOERROR | HTML_PARSE_NOWARNING | HTML_PARSE_NONET),
      &xmlFreeDoc);
  if (!doc) return {};
  TextOut out;
  // Walked without recursion: received mail may nest as deep as it likes.
  struct Step {
    xmlNode* node;
    bool leaving;
  };
  std::vector<Step> todo{{xmlDocGetRootElement(doc.get()), false}};
  int preDepth = 0;
  while (!todo.empty()) {
    const Step s = todo.back();
    todo.pop_back();
    if (!s.node) continue;
    xmlNode* n = s.node;
    if (s.leaving) {
      if (named(n, {"pre"})) --preDepth;
      if (block(n)) out.blockBreak(paragraph(n) ? 2 : 1);
      continue;
    }
    if (n->next && n->parent) todo.push_back({n->next, false});
    if (n->type == XML_TEXT_NODE || n->type == XML_CDATA_SECTION_NODE) {
      if (n->content) out.text(reinterpret_cast<const char*>(n->content), preDepth > 0);
      continue;
    }
    if (n->type != XML_ELEMENT_NODE || hidden(n)) continue;
    if (named(n, {"br"})) out.lineBreak();
    if (block(n)) out.blockBreak(paragraph(n) ? 2 : 1);
    if (named(n, {"pre"})) ++preDepth;
    todo.push_back({n, true});
    if (n->children) todo.push_back({n->children, false});
  }
  return out.take();
}

}  // namespace tamlo::server
