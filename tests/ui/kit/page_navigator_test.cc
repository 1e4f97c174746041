// The start-up page gives way to the root page in the navigator's first
// place: no slide, the old page deleted, the pages above it kept. No page,
// however much it asks, grows the window.
#include <gtest/gtest.h>
#include <gtkmm.h>

#include <chrono>
#include <string>

#include "support/gtk_ready.h"
#include "support/widget_tree.h"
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

// A long title from another member wrapped narrow, or a page that asks for
// more than the screen has.
TEST(PageNavigator, NoPageGrowsTheWindowNorLeavesItGrown) {
  if (!testing::gtkReady()) GTEST_SKIP() << "no display";
  Gtk::Window window;
  window.set_default_size(800, 720);
  auto* navigator = Gtk::make_managed<widgets::PageNavigator>();
  window.add(*navigator);
  navigator->push(Gtk::make_managed<Gtk::Label>("root"));
  window.show_all();
  auto sizeSettles = [&window] {
    // Several turns: a resize reaches the server and comes back as a configure.
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(300);
    while (std::chrono::steady_clock::now() < end) testing::drain();
    int w = 0, h = 0;
    window.get_size(w, h);
    return std::pair(w, h);
  };
  ASSERT_EQ(sizeSettles(), std::pair(800, 720));

  // A title a thousand characters long, wrapped as the task page shows it.
  std::string title;
  while (title.size() < 1000) title += "wörd ";
  auto* tall = Gtk::make_managed<Gtk::Label>();
  tall->set_markup("<span size='x-large'>" + title + "</span>");
  tall->set_line_wrap(true);
  tall->set_line_wrap_mode(Pango::WRAP_WORD_CHAR);
  tall->set_max_width_chars(20);
  auto* asking = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 0);
  asking->set_size_request(1900, 1235);
  for (Gtk::Widget* page : {static_cast<Gtk::Widget*>(tall), static_cast<Gtk::Widget*>(asking)}) {
    navigator->push(page);
    EXPECT_EQ(sizeSettles(), std::pair(800, 720));
    navigator->pop();
    EXPECT_EQ(sizeSettles(), std::pair(800, 720));
  }
}

}  // namespace
}  // namespace tamlo
