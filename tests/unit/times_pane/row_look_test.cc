#include "times_pane/row_look.h"

#include <gtest/gtest.h>

#include "theme/color.h"

namespace tamlo::times_pane {
namespace {

// Dark rows sit a step apart from the black page; every look keeps the
// strong text readable on every row.
TEST(TimesRowLook, DarkRowsAreSetApartAndEveryLookStaysReadable) {
  const RowLook dark = rowLook(theme::AppPalette::dark());
  EXPECT_EQ(dark.entry, 0xFF111111u);
  EXPECT_EQ(dark.week, 0xFF161616u);
  EXPECT_EQ(dark.day, 0xFF131313u);
  EXPECT_EQ(dark.month, theme::AppPalette::dark().surface1());
  for (const auto* p :
       {&theme::AppPalette::dark(), &theme::AppPalette::light(), &theme::AppPalette::accessible()}) {
    const RowLook look = rowLook(*p);
    for (const theme::Argb bg : {look.entry, look.year, look.month, look.week, look.day, look.dayViewBar})
      EXPECT_GE(theme::contrastRatio(p->textStrong(), bg), 7.0) << theme::hexArgb(bg);
  }
}

// A list's colour colours text only where it reads on the row.
TEST(TimesRowLook, ListColourForTextOnlyWhereItReads) {
  const theme::Argb dark = rowLook(theme::AppPalette::dark()).entry;
  const theme::Argb light = rowLook(theme::AppPalette::light()).entry;
  struct Case {
    theme::Argb color, row;
    bool kept;
  } cases[] = {{0xFFEEAA00, dark, true},
               {0xFF2E2E2E, dark, false},
               {0xFF111F44, dark, false},
               {0xFF1155CC, light, true},
               {0xFFDDDDDD, light, false}};
  for (const auto& c : cases)
    EXPECT_EQ(readableListColor(c.color, c.row).has_value(), c.kept) << theme::hexArgb(c.color);
  EXPECT_FALSE(readableListColor(std::nullopt, dark));
}

}  // namespace
}  // namespace tamlo::times_pane
