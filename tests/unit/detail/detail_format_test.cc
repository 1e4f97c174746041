/*
 * Checks the detail page's text helpers: due and seal-date labels against a fixed now, the due
 * picker's date range, recurrence and billable subtitles, toolbar darkness for ARGB colours, image
 * MIME extensions and line-limited previews. english() loads the English strings once for every
 * test. at() turns local wall-clock fields into epoch milliseconds, so each case reads as a date;
 * one case uses German to check a localized month name and order.
 */
#include "detail/detail_format.h"

#include <gtest/gtest.h>

#include "tree/recurrence.h"

namespace tamlo::detail {
namespace {

const l10n::AppLocalizations& english() {
  // The function-local static runs the lookup on the first call only and shares the result with
  // later calls.
  static const auto t = l10n::lookupAppLocalizations("en");
  return *t;
}

int64_t at(int y, int mo, int d, int h, int mi) {
  return LocalDateTime::of(y, mo, d, h, mi).epochMs();
}

TEST(DetailFormatTest, DueLabels) {
  // Now is 10:00 on Jun 10 2026. An earlier time on the same day shows "Today" with no warning.
  // Any earlier day gets the ⚠ sign, and a date outside 2026 shows its year.
  const int64_t now = at(2026, 6, 10, 10, 0);
  struct Case {
    int64_t due;
    std::string text;
  };
  const Case cases[] = {
      {at(2026, 6, 10, 8, 0), "Today · 08:00"},  // overdue, but today: no sign
      {at(2026, 6, 11, 7, 5), "Tomorrow · 07:05"},
      {at(2026, 6, 9, 23, 59), "⚠ Jun 9 · 23:59"},
      {at(2026, 12, 24, 18, 0), "Dec 24 · 18:00"},
      {at(2027, 1, 2, 9, 30), "Jan 2, 2027 · 09:30"},
      {at(2025, 12, 31, 9, 30), "⚠ Dec 31, 2025 · 09:30"},
  };
  for (const auto& c : cases) EXPECT_EQ(formatDue(english(), c.due, now), c.text);
  EXPECT_EQ(formatSealedAt(english(), at(2025, 3, 3, 14, 5)), "Mar 3, 2025 · 14:05");
  const auto german = l10n::lookupAppLocalizations("de");
  EXPECT_EQ(formatSealedAt(*german, at(2025, 3, 3, 14, 5)), "3. März 2025 · 14:05");
}

TEST(DetailFormatTest, DuePickerOffersTheDaysFrom2020UpToNewYear2035) {
  struct Case {
    int y, m, d;
    bool offered;
  };
  // The bounds are inclusive on both ends: the first day offered is 2020-01-01 and the last is
  // 2035-01-01. The days just outside are refused.
  for (const auto& c : {Case{2019, 12, 31, false}, Case{2020, 1, 1, true}, Case{2034, 12, 31, true},
                        Case{2035, 1, 1, true}, Case{2035, 1, 2, false}, Case{2100, 6, 1, false}})
    EXPECT_EQ(dueDayOffered(c.y, c.m, c.d), c.offered) << c.y << "-" << c.m << "-" << c.d;
}

TEST(DetailFormatTest, RecurrenceAndBillableWords) {
  EXPECT_EQ(recurrenceSubtitle(english(), std::nullopt), "Does not repeat");
  EXPECT_EQ(recurrenceSubtitle(english(), "nonsense"), "Does not repeat");
  EXPECT_EQ(recurrenceSubtitle(english(), "FREQ=WEEKLY"), "Weekly");

  // 08:00 gives 09:00 the same day. 09:00 exactly gives 09:00 the next day, so the anchor always
  // falls after its input.
  EXPECT_EQ(defaultRecurrenceAnchor(at(2026, 6, 10, 8, 0)), at(2026, 6, 10, 9, 0));
  EXPECT_EQ(defaultRecurrenceAnchor(at(2026, 6, 10, 9, 0)), at(2026, 6, 11, 9, 0));

  EXPECT_EQ(billableSubtitle(english(), true, false), "No");
  EXPECT_EQ(billableSubtitle(english(), true, std::nullopt), "Yes · Inherited from the list above");
}

TEST(DetailFormatTest, ToolbarLookAndImageExtensions) {
  // The darkness cut lies between grey 0x77 and grey 0xAA; pure black is dark and pure white is
  // not.
  EXPECT_TRUE(toolbarIsDark(0xFF777777));
  EXPECT_FALSE(toolbarIsDark(0xFFAAAAAA));
  EXPECT_FALSE(toolbarIsDark(0xFFFFFFFF));
  EXPECT_TRUE(toolbarIsDark(0xFF000000));
  // Only exact lowercase types map; SVG and the uppercase form fall back to "png".
  EXPECT_EQ(mimeToExt("image/jpeg"), "jpg");
  EXPECT_EQ(mimeToExt("image/webp"), "webp");
  EXPECT_EQ(mimeToExt("image/svg+xml"), "png");
  EXPECT_EQ(mimeToExt("IMAGE/JPEG"), "png");
}

TEST(DetailFormatTest, FirstLinesCutsAtTheLineEnd) {
  EXPECT_EQ(firstLines("one", 6), "one");
  EXPECT_EQ(firstLines("1\n2\n3\n4\n5\n6", 6), "1\n2\n3\n4\n5\n6");
  // Past the limit the text is cut after the last allowed line, its newline is dropped, and the
  // shown UTF-8 bytes are appended instead.
  EXPECT_EQ(firstLines("1\n2\n3\n4\n5\n6\n7\n8", 6), "1\n2\n3\n4\n5\n6\xE2\x80\xA6");
  EXPECT_EQ(firstLines("a\nb", 1), "a\xE2\x80\xA6");
}

}  // namespace
}  // namespace tamlo::detail
