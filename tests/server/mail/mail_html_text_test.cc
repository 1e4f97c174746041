// The text kept for a mail that came as HTML only: what a reply quotes.
#include <gtest/gtest.h>

#include <regex>
#include <string>

#include "mail_html_text.h"

namespace tamlo::server {
namespace {

// Each case pairs an HTML body with the exact text htmlToText must return. Together they show the
// rules: a p, div, li or br ends a line; a paragraph leaves a blank line before the next block;
// spaces and newlines outside pre collapse to one space; head, title, style and script give
// nothing; entities are decoded; whitespace at both ends is dropped.
TEST(MailHtmlText, VisibleTextWithLineBreaks) {
  // Edge cases: tags that are never closed still give their text, and a div opened inside an open
  // p still starts a new line. Named entities such as &euro; and &auml; come out as UTF-8
  // characters. Empty input, and a body made only of an img and a comment, both give the empty
  // string.
  const struct {
    const char* html;
    const char* text;
  } cases[] = {
      {"<p>Hallo</p>", "Hallo"},
      {"<html><head><title>T</title><style>p{color:red}</style></head>"
       "<body><p>Dear  Anna,</p>\n<p>the <b>prices</b>\n are attached.</p></body></html>",
       "Dear Anna,\n\nthe prices are attached."},
      {"line one<br>line two<br/><br>line four", "line one\nline two\n\nline four"},
      {"<div>a</div><div>b</div><script>document.title='x'</script>", "a\nb"},
      {"<pre>  keep\n    this</pre>after", "  keep\n    this\n\nafter"},
      {"<ul><li>one</li><li>two</li></ul>", "one\ntwo"},
      {"Preis &lt; 5 &euro; &amp; M&auml;rz", "Preis < 5 € & März"},
      {"<p>unclosed <i>tags<div>go on", "unclosed tags\ngo on"},
      {"", ""},
      {"<img src=x><!-- nothing -->", ""},
  };
  // The HTML is streamed after a failed check so the report names the case.
  for (const auto& c : cases) EXPECT_EQ(htmlToText(c.html), c.text) << c.html;
}

// Two size extremes. The first is 100000 nested divs with text at the bottom. The second is a
// single paragraph of 2 MiB with no whitespace in it, so nothing collapses and no line break is
// added.
TEST(MailHtmlText, DeepAndHugeBodiesEndWithTheirText) {
  std::string deep;
  // Only opening tags are written, so the text sits 100000 levels deep.
  for (int i = 0; i < 100000; ++i) deep += "<div>";
  deep += "bottom";
  EXPECT_NO_THROW(htmlToText(deep));
  // 2 * 1024 * 1024 = 2097152 'x' characters, and the output must have exactly this length.
  const std::string huge(2 * 1024 * 1024, 'x');
  EXPECT_EQ(htmlToText("<p>" + huge + "</p>").size(), huge.size());
}

// What is left once the blocked forms are taken out: the tracker's host must
// not appear anywhere else.
std::string withoutBlocked(const std::string& html) {
  static const std::regex blocked(
      R"re(data-blocked-[a-z]+="[^"]*"|blocked-[a-z-]+\([^)]*\)|@blocked-import "[^"]*")re",
      std::regex::icase);
  return std::regex_replace(html, blocked, "");
}

// Each case is a way for HTML or CSS to make a viewer fetch from t.example. After
// blockRemoteContent, the host may appear only inside the renamed forms that withoutBlocked
// strips.
TEST(MailHtmlRemoteContent, EveryFetchingFormIsBlocked) {
  // The variants cover single, double and no quotes, upper-case tags, protocol-relative URLs,
  // srcset lists, a slash as attribute separator, a leading space and a character reference in the
  // scheme. They also cover background, poster and input images, CSS url() with a hex escape or a
  // comment in its name, image-set, @import, stylesheet links, SVG xlink:href, a meta refresh,
  // object, embed, iframe srcdoc and script src. The case with --!> matters because HTML parsing
  // ends a comment there, so the img after it is live markup.
  const char* cases[] = {
      R"h(<img src="https://t.example/1.gif">)h",
      R"h(<img src='https://t.example/1.gif'>)h",
      R"h(<img src=https://t.example/1.gif>)h",
      R"h(<IMG SRC="https://t.example/1.gif">)h",
      R"h(<img src="//t.example/1.gif">)h",
      R"h(<img srcset="https://t.example/1.gif 1x, https://t.example/2.gif 2x">)h",
      R"h(<img/src="https://t.example/1.gif">)h",
      R"h(<img src=" https://t.example/1.gif">)h",
      R"h(<img src="&#104;ttps://t.example/1.gif">)h",
      R"h(<picture><source srcset="https://t.example/1.gif"><img src="cid:a"></picture>)h",
      R"h(<body background="https://t.example/1.gif"><p>x</p></body>)h",
      R"h(<div style="background-image: url('https://t.example/1.gif')">x</div>)h",
      R"h(<input type="image" src="https://t.example/1.gif">)h",
      R"h(<video poster="https://t.example/1.gif"></video>)h",
      // Beyond the reported forms: styles, links, vectors, refreshes, parser tricks.
      R"h(<style>p { background: URL(https://t.example/1.gif) }</style><p>x</p>)h",
      R"h(<style>@import "https://t.example/1.css";</style>)h",
      R"h(<div style="background: u\72l(https://t.example/1.gif)">x</div>)h",
      R"h(<div style="background: ur/**/l(https://t.example/1.gif)">x</div>)h",
      R"h(<div style="background: image-set('https://t.example/1.gif' 1x)">x</div>)h",
      R"h(<link rel="stylesheet" href="https://t.example/1.css">)h",
      R"h(<svg><image xlink:href="https://t.example/1.gif"/></svg>)h",
      R"h(<meta http-equiv="refresh" content="0; url=https://t.example/">)h",
      R"h(<table background="https://t.example/1.gif"><tr><td background="https://t.example/2.gif">x</td></tr></table>)h",
      R"h(<object data="https://t.example/1.swf"></object><embed src="https://t.example/2.swf">)h",
      R"h(<iframe srcdoc="<img src=https://t.example/1.gif>"></iframe>)h",
      R"h(<!-- a --!><img src="https://t.example/1.gif">-->)h",
      R"h(<script src="https://t.example/1.js"></script>)h",
  };
  // Each case is checked on its own; a failure prints both the input and the rewritten output.
  for (const char* html : cases) {
    const std::string out = blockRemoteContent(html);
    EXPECT_EQ(withoutBlocked(out).find("t.example"), std::string::npos) << html << "\n -> " << out;
  }
}

// A remote image is kept but disabled: src becomes data-blocked-src with the value unchanged,
// including its leading space. cid: and PNG data: sources, links, raw UTF-8 bytes and existing
// entities pass through unchanged.
TEST(MailHtmlRemoteContent, ImagesWaitForTheUserAndLocalPartsStay) {
  const std::string out = blockRemoteContent(
      "<p>Gr\xc3\xbc\xc3\x9f &lt;3</p><img src=\" https://t.example/1.gif\" alt=\"logo\">"
      "<img src=\"cid:logo@x\"><img src=\"data:image/png;base64,iVBORw0KGgo=\">"
      "<img src=\"data:image/svg+xml,&lt;svg/&gt;\"><a href=\"https://shop.example/\">Shop</a>");
  // The address stays for the "show images" choice, which renames the attribute back.
  EXPECT_NE(out.find(R"(data-blocked-src=" https://t.example/1.gif")"), std::string::npos) << out;
  EXPECT_NE(out.find(R"(src="cid:logo@x")"), std::string::npos) << out;
  EXPECT_NE(out.find(R"(src="data:image/png;base64,iVBORw0KGgo=")"), std::string::npos) << out;
  // data: is kept for the PNG but renamed for SVG, so the choice depends on the media type and not
  // on the scheme alone.
  EXPECT_NE(out.find(R"(data-blocked-src="data:image/svg+xml)"), std::string::npos) << out;
  EXPECT_NE(out.find(R"(<a href="https://shop.example/">Shop</a>)"), std::string::npos) << out;
  EXPECT_NE(out.find("Gr\xc3\xbc\xc3\x9f &lt;3"), std::string::npos) << out;
  // Empty input gives empty output.
  EXPECT_EQ(blockRemoteContent(""), "");
  // An escaped end tag stays inside the style.
  EXPECT_EQ(blockRemoteContent(R"(<style>\3c /style\3e <img src=x></style>)").find("<img"),
            std::string::npos);
  // The same 100000-level nesting as in the text test, with a tracker image at the bottom, must
  // not throw.
  std::string deep;
  for (int i = 0; i < 100000; ++i) deep += "<div>";
  EXPECT_NO_THROW(blockRemoteContent(deep + "<img src=https://t.example/1.gif>"));
}

}  // namespace
}  // namespace tamlo::server
