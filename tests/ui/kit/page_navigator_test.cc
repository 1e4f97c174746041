// The start-up page gives way to the root page in the navigator's first
// place: no slide, the old page deleted, the pages above it kept.
#include <gtest/gtest.h>
#include <gtkmm.h>

#include "support/gtk_ready.h"
#include "widgets/page_navigator.h"

namespace tamlo {
namespace {

struct CountedPage : Gtk::Label {
  explicit CountedPage(int& gone) : Gtk::Label("page"), gone_(gone) {}
  ~CountedPage() override { ++gone_; }
  int& gone_;
};

TEST(PageNavigator, ReplaceFirstTakesTheFirstPlaceAndKeepsThePagesAbove) {
  if (!testing::gtkReady()) GTEST_SKIP() << "no display";
  for (const bool pageAbove : {false, true}) {
    SCOPED_TRACE(pageAbove ? "a page above" : "the first page alone");
    Gtk::OffscreenWindow window;
    auto* navigator = Gtk::make_managed<widgets::PageNavigator>();
    window.add(*navigator);
    int gone = 0;
    navigator->push(Gtk::make_managed<CountedPage>(gone));
    auto* above = Gtk::make_managed<Gtk::Label>("above");
    if (pageAbove) navigator->push(above);
    auto* root = Gtk::make_managed<Gtk::Label>("root");
    navigator->replaceFirst(root);

    EXPECT_EQ(gone, 1);
    EXPECT_EQ(navigator->depth(), pageAbove ? 2u : 1u);
    EXPECT_EQ(navigator->top(), pageAbove ? static_cast<Gtk::Widget*>(above) : root);
    EXPECT_EQ(navigator->get_visible_child(), navigator->top());
    EXPECT_EQ(navigator->get_children().size(), pageAbove ? 2u : 1u);
    if (pageAbove) {
      EXPECT_TRUE(navigator->pop());
      EXPECT_EQ(navigator->top(), root);
    }
    EXPECT_FALSE(navigator->pop());
  }
}

}  // namespace
}  // namespace tamlo
