#include "mail/mail_body_document.h"

#include <gtest/gtest.h>

#include <glib.h>

#include "theme/color.h"

namespace tamlo::mail {
namespace {

const BodyColours kLight{0xFFFFFFFF, 0xFF1A1A1A, false};

std::size_t count(const std::string& text, const std::string& what) {
  std::size_t n = 0;
  for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// What a stranger's markup may try on the page it is drawn in: naming the
// window, offering fields to type a password into, hiding the rest of the
// body behind a NUL byte.
TEST(MailBodyDocumentTest, HostileMarkupIsDrawnInertAndWhole) {
  const std::string html = std::string("<title>Your bank</title><form><input type=password name=pw></form>") +
                           std::string("<p>before", 10) + '\0' + "<p>after the NUL</p>";
  const BodyDocument doc = htmlBodyDocument(html, kLight, false);
  EXPECT_LT(doc.page.find("<title></title>"), doc.page.find("Your bank")) << "our empty title comes first";
  EXPECT_NE(doc.page.find("<fieldset class=\"tamlo-inert\" disabled>"), std::string::npos);
  EXPECT_LT(doc.page.find("disabled>"), doc.page.find("type=password"));
  EXPECT_NE(doc.page.find("after the NUL"), std::string::npos);
  EXPECT_EQ(doc.page.find('\0'), std::string::npos);
  EXPECT_FALSE(doc.cut);
}

// Links the mail left uncoloured read on a dark body; light bodies keep the
// engine's own link colour.
TEST(MailBodyDocumentTest, LinksReadOnDarkBodies) {
  const BodyColours dark{0xFF2B2930, 0xFFE6E0E9, true};
  const std::string page = htmlBodyDocument("<a href=\"https://example.org\">x</a>", dark, false).page;
  const auto rule = page.find("a:link,a:visited{color:#");
  ASSERT_NE(rule, std::string::npos) << page;
  const auto colour = readCssColor(page.substr(rule + 23, 7));
  ASSERT_TRUE(colour);
  EXPECT_GE(theme::contrastRatio(*colour, dark.background), 4.5);
  EXPECT_EQ(htmlBodyDocument("<a href=\"x\">x</a>", kLight, false).page.find("a:link"), std::string::npos);
}

TEST(MailBodyDocumentTest, RemoteImagesWaitForShow) {
  const std::string html = "<img data-blocked-src=\"https://tracker.example/p.gif\"><img src=\"cid:logo@x\">";
  const BodyDocument blocked = htmlBodyDocument(html, kLight, false);
  EXPECT_TRUE(blocked.blockedImages);
  EXPECT_EQ(blocked.page.find(" src=\"https://"), std::string::npos);
  EXPECT_NE(blocked.page.find("src=\"cid:logo@x\""), std::string::npos) << "inline pictures stay";
  const BodyDocument shown = htmlBodyDocument(html, kLight, true);
  EXPECT_FALSE(shown.blockedImages);
  EXPECT_NE(shown.page.find("src=\"https://tracker.example/p.gif\""), std::string::npos);
}

// A body over the limit is cut before the last tag that would be left half
// written, and on a whole character; one at the limit is whole.
TEST(MailBodyDocumentTest, LongBodiesAreCutCleanly) {
  const std::string para = "<p>Grüße aus Köln</p>";
  std::string html;
  while (html.size() < 10 * 1024) html += para;
  const BodyDocument whole = htmlBodyDocument(html, kLight, false, html.size());
  EXPECT_FALSE(whole.cut);
  const BodyDocument cut = htmlBodyDocument(html, kLight, false, 5 * 1024 + 7);
  EXPECT_TRUE(cut.cut);
  EXPECT_LT(count(cut.page, "Köln"), count(whole.page, "Köln"));
  EXPECT_EQ(cut.page.find("<p</fieldset>"), std::string::npos);
  EXPECT_EQ(cut.page.find("<</fieldset>"), std::string::npos);

  const struct {
    std::string text;
    std::size_t max;
    std::string shown;
    bool cut;
  } cases[] = {
      {"abc", 3, "abc", false},
      {"abcd", 3, "abc", true},
      {"aü", 2, "a", true},  // ü is two bytes: not split
      {"a€b", 3, "a", true},
      {"a€b", 4, "a€", true},
      {"line\r\nnext\x01\x7F\tend", 100, "line\nnext\tend", false},
  };
  for (const auto& c : cases) {
    const BodyDocument doc = textBodyDocument(c.text, c.max);
    EXPECT_EQ(doc.page, c.shown) << c.text;
    EXPECT_EQ(doc.cut, c.cut) << c.text;
  }
}

// Plain text is text: markup in it is shown, never parsed.
TEST(MailBodyDocumentTest, PlainTextPageShowsMarkupAsText) {
  const BodyDocument doc = textBodyPage("<script>x()</script> & \"<b>\"\nline 2", kLight);
  EXPECT_NE(doc.page.find("<pre>&lt;script&gt;x()&lt;/script&gt; &amp; &quot;&lt;b&gt;&quot;\nline 2</pre>"),
            std::string::npos)
      << doc.page;
  EXPECT_EQ(doc.page.find("<script>"), std::string::npos);
  // A stray byte (a cut character at the end) is replaced, never read past.
  const BodyDocument broken = textBodyPage("caf\xC3 <\xF0", kLight);
  EXPECT_TRUE(g_utf8_validate(broken.page.c_str(), -1, nullptr)) << broken.page;
  EXPECT_NE(broken.page.find("caf\uFFFD &lt;\uFFFD</pre>"), std::string::npos) << broken.page;
}

}  // namespace
}  // namespace tamlo::mail
