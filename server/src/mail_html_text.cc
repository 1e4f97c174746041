#include "mail_html_text.h"

#include <libxml/HTMLparser.h>
#include <libxml/tree.h>

#include <algorithm>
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

}  // namespace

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
