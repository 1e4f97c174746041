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

}  // namespace
}  // namespace tamlo::times_pane
