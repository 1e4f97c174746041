/*
 * Checks the pure helpers behind showing a mail's HTML: reply subjects, reading CSS colours,
 * adapting text colours to the background, the markup rewrite done by prepareForDisplay, switching
 * blocked images, body colours and paragraph margins. Each test feeds literal inputs and compares
 * exact outputs, so a changed rule shows up as a failing case that names its input. The last test
 * pushes megabytes of broken markup through prepareForDisplay and unblockImages to check that both
 * finish and that the output size stays bounded. The tests share no state.
 */
#include "mail/mail_html.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

namespace tamlo::mail {
namespace {

// The two backgrounds that adaptation and neutralising are judged against; on kDark, dark sender
// colours are expected to change.
constexpr theme::Argb kDark = 0xFF121212;
constexpr theme::Argb kLight = 0xFFFFFFFF;

// A blank subject becomes the bare prefix, and outer whitespace, including a no-break space, is
// trimmed. A leading "re:" in any case is kept as written rather than doubled, even with no space
// after it. "Review" has no colon and "Fwd:" is another prefix, so both get "Re: ".
TEST(MailHtmlTest, ReplySubject) {
  const std::pair<const char*, const char*> cases[] = {
      {"", "Re:"},
      {"   ", "Re:"},
      {"Hello", "Re: Hello"},
      {"  RE: Hello  ", "RE: Hello"},
      {"Review", "Re: Review"},
      {"re:view", "re:view"},
      {"\u00a0Fwd: x ", "Re: Fwd: x"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(replySubject(in), out) << in;
}

// Every spelling in the loop must read as "#aabbcc". Three-digit hex doubles each digit, spaces
// around the value are ignored, and the alpha of eight-digit hex or rgba is dropped, so the result
// is always opaque 0xFF.
TEST(MailHtmlTest, ReadsCssColours) {
  const auto abc = readCssColor("#aabbcc");
  ASSERT_TRUE(abc);
  EXPECT_EQ(*abc, 0xFFAABBCCu);
  for (const char* same :
       {"#ABC", "  #aabbcc ", "#aabbccdd", "rgb(170, 187, 204)", "RGBA( 170,187 ,204, 0.5)"})
    EXPECT_EQ(readCssColor(same), abc) << same;
  // An out-of-range channel is clamped, not refused: 300 becomes FF and 20 becomes 14, giving
  // 0xFFFF1400.
  EXPECT_EQ(readCssColor("rgb(300,20,0)"), 0xFFFF1400u);
  // Colour names are matched regardless of case, as "DarkGreen" shows, but only names the reader
  // knows: "tomato" is refused below.
  EXPECT_EQ(readCssColor("navy"), 0xFF000080u);
  EXPECT_EQ(readCssColor("DarkGreen"), 0xFF006400u);
  // Refused inputs include an empty or missing channel, other functions such as hsl, keywords,
  // four- or five-digit hex and non-hex digits.
  for (const char* no :
       {"rgb(170,,204)", "rgb(1,2)", "hsl(0,100%,50%)", "inherit", "", "#abcd", "#ggg", "tomato", "#12345"})
    EXPECT_FALSE(readCssColor(no)) << no;
}

// No adapted value is expected for black, mid grey or unreadable text on the dark background.
TEST(MailHtmlTest, AdaptedColoursReadOnTheBackground) {
  EXPECT_FALSE(adaptTextColor("black", kDark));
  EXPECT_FALSE(adaptTextColor("#808080", kDark));
  EXPECT_FALSE(adaptTextColor("not a colour", kDark));
  // Each dark, saturated colour must come back as a CSS string that readCssColor can read and that
  // differs from the input.
  for (const char* value : {"navy", "#800000", "rgb(0,100,0)", "blue", "#4b0082"}) {
    const auto adapted = adaptTextColor(value, kDark);
    ASSERT_TRUE(adapted) << value;
    const auto back = readCssColor(*adapted);
    ASSERT_TRUE(back);
    EXPECT_NE(*back, *readCssColor(value)) << value;
    // Either it reads, or it could not get lighter (0.95 is near white).
    const bool light = (std::max({theme::redOf(*back), theme::greenOf(*back), theme::blueOf(*back)}) +
                        std::min({theme::redOf(*back), theme::greenOf(*back), theme::blueOf(*back)})) >=
                       static_cast<int>(0.95 * 2 * 255) - 2;
    // The bar is a contrast ratio of at least 4.5 against kDark. The light flag above sums the
    // largest and smallest channel, which is twice the HSL lightness in 0..510 units, and compares
    // it with 0.95 × 510 = 484.5, cast to 484, minus a rounding margin of 2, so 482.
    EXPECT_TRUE(theme::contrastRatio(*back, kDark) >= 4.5 || light) << value << " -> " << *adapted;
  }
  // Already readable colours come back unchanged.
  EXPECT_EQ(adaptTextColor("navy", kLight), "#000080");
}

// Style blocks go with their content, while namespaced tags (prefix:name, any case) go and leave
// their content. A p or div holding only spaces, a no-break space (named or numeric) or a br
// becomes one <br>, and adjacent empties collapse into a single <br>. With neutralize, bgcolor
// attributes are removed with their leading space. A style left with no declaration is removed but
// its leading space stays. A rewritten style is re-quoted with double quotes and inner quotes
// become &quot;. A tag with an unclosed quote is left as it was.
TEST(MailHtmlTest, DisplayPreparation) {
  struct Case {
    const char* name;
    std::string in;
    bool neutralize;
    std::string out;
  };
  const Case cases[] = {
      {"style block", "a<STYLE type=x>p{color:red}</style>b", false, "ab"},
      {"namespaced tags", "<o:p>x</o:p><v:shape id=1>y</V:SHAPE>", false, "xy"},
      {"empty run", "<p>&nbsp;</p><p><br/></p>x", false, "<br>x"},
      {"empty apart", "<p>&nbsp;</p>\n<p><br></p>", false, "<br>\n<br>"},
      {"not empty", "<p> a </p><pre></pre>", false, "<p> a </p><pre></pre>"},
      {"div with attributes", "<div class=x> &#160; </DIV >", false, "<br>"},
      {"kept without neutralize", "<td bgcolor=red style=\"color:navy\">", false,
       "<td bgcolor=red style=\"color:navy\">"},
      {"background only", "<td style=\"background: red\">x</td>", true, "<td >x</td>"},
      {"grey colour dropped", "<span style='color: black; font-weight:bold'>", true,
       "<span style=\"font-weight:bold\">"},
      {"bgcolor", "<table bgcolor=\"#fff\"><tr bgcolor='red'><td bgcolor=blue>", true, "<table><tr><td>"},
      {"colour attribute grey", "<font color=\"gray\">x</font>", true, "<font>x</font>"},
      {"quote cannot end the attribute", "<b style='font:\"x\" onclick=\"y'>", true,
       "<b style=\"font:&quot;x&quot; onclick=&quot;y\">"},
      {"unclosed quote", "<b style=\"color:red>", true, "<b style=\"color:red>"},
  };
  // The case name is streamed so that a failure names the case.
  for (const auto& c : cases) EXPECT_EQ(prepareForDisplay(c.in, c.neutralize, kDark), c.out) << c.name;

  // A colour that is neither grey nor already readable is replaced by adaptTextColor's answer and
  // quoted. Building the expectation from that same function keeps this test from pinning the
  // exact colour.
  const std::string navy = prepareForDisplay("<font color=navy>x</font>", true, kDark);
  EXPECT_EQ(navy, "<font color=\"" + *adaptTextColor("navy", kDark) + "\">x</font>");
}

// A blocked image carries its address in data-blocked-src. unblockImages renames that attribute to
// src and leaves other images alone, after which no image reports as blocked.
TEST(MailHtmlTest, BlockedImages) {
  const std::string html = "<img data-blocked-src=\"https://t.example/a.png\"><img src=\"cid:x\">";
  EXPECT_TRUE(hasBlockedImages(html));
  EXPECT_EQ(unblockImages(html), "<img src=\"https://t.example/a.png\"><img src=\"cid:x\">");
  EXPECT_FALSE(hasBlockedImages(unblockImages(html)));
  EXPECT_FALSE(hasBlockedImages("<img src=\"cid:x\">"));
}

// In dark theme the high colour is used and the third field is true; in light theme it is surface
// and false. When the second flag is set, both themes get a fixed white background, near-black
// text and false, whatever colours are passed.
TEST(MailHtmlTest, BodyColoursByThemeAndSwitch) {
  constexpr theme::Argb high = 0xFF2B2B2B, surface = 0xFFF5F5F5, on = 0xFF303030;
  EXPECT_EQ(bodyColours(true, false, high, surface, on), (BodyColours{high, on, true}));
  EXPECT_EQ(bodyColours(false, false, high, surface, on), (BodyColours{surface, on, false}));
  for (bool dark : {true, false})
    EXPECT_EQ(bodyColours(dark, true, high, surface, on), (BodyColours{0xFFFFFFFF, 0xFF1A1A1A, false}));
}

// Tag names match regardless of case, as "TABLE" shows. p keeps a 6px bottom gap, the other block
// tags get zero, and span gets no override at all.
TEST(MailHtmlTest, ParagraphMargins) {
  EXPECT_EQ(paragraphMargin("p"), "0 0 6px 0");
  for (const char* tag : {"div", "TABLE", "tr", "td"}) EXPECT_EQ(paragraphMargin(tag), "0") << tag;
  EXPECT_FALSE(paragraphMargin("span"));
}

// Whole copies are appended until at least `bytes` is reached, so the result can overshoot by less
// than one piece. The reserve covers that overshoot, so the string never regrows.
std::string repeat(std::string_view piece, size_t bytes) {
  std::string out;
  out.reserve(bytes + piece.size());
  while (out.size() < bytes) out.append(piece);
  return out;
}

// Bodies from strangers: the scans are linear, so even 2 MB of broken
// markup comes through whole (a quadratic scan would not finish).
TEST(MailHtmlTest, HostileBodiesFinishAndKeepNoNewMarkup) {
  constexpr size_t k2MB = 2u * 1024 * 1024;
  // Most entries repeat an opener that never closes (a tag, a quote, a colour attribute), so a
  // scan that restarts at every match would go over the rest of the input again each time. The
  // last entry is a short mix of active markup.
  const std::string corpus[] = {
      repeat("<style", k2MB),
      repeat("<a:b ", k2MB),
      repeat("<p ", k2MB),
      repeat("<p>&nbsp;<br ", k2MB),
      repeat(" style='", k2MB),
      repeat(" style=\"color:navy;", k2MB) + "\"",
      repeat(" bgcolor=\"", k2MB),
      repeat(" color=", k2MB),
      repeat("<div>", k2MB / 2) + repeat("</div>", k2MB / 2),
      repeat("<p></p>", k2MB),
      "<script>document.title='x'</script><img src=x onerror=alert(1)><iframe src=https://e.x></iframe>"
      "<meta http-equiv=refresh content='0;url=https://e.x'><div style=\"background:url(https://e.x/t)\">"
      "<img srcset=\"https://e.x/1 1x\"><body background=https://e.x/b.png><form action=https://e.x>",
  };
  for (const auto& html : corpus) {
    for (bool neutralize : {false, true}) {
      const std::string out = prepareForDisplay(html, neutralize, kDark);
      // Equal sizes mean unblockImages found no data-blocked-src marker in the output to rewrite.
      EXPECT_EQ(unblockImages(out).size(), out.size()) << html.substr(0, 24);
      // Growth is capped at half the input: 2 MiB in allows at most 3 MiB out, enough for
      // re-quoting and &quot; escapes.
      EXPECT_LE(out.size(), html.size() + html.size() / 2) << html.substr(0, 24);
    }
  }
}

}  // namespace
}  // namespace tamlo::mail
