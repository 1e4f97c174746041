// The text kept for a mail that came as HTML only: what a reply quotes.
#include <gtest/gtest.h>

#include <string>

#include "mail_html_text.h"

namespace tamlo::server {
namespace {

TEST(MailHtmlText, VisibleTextWithLineBreaks) {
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
  for (const auto& c : cases) EXPECT_EQ(htmlToText(c.html), c.text) << c.html;
}

TEST(MailHtmlText, DeepAndHugeBodiesEndWithTheirText) {
  std::string deep;
  for (int i = 0; i < 100000; ++i) deep += "<div>";
  deep += "bottom";
  EXPECT_NO_THROW(htmlToText(deep));
  const std::string huge(2 * 1024 * 1024, 'x');
  EXPECT_EQ(htmlToText("<p>" + huge + "</p>").size(), huge.size());
}

}  // namespace
}  // namespace tamlo::server
