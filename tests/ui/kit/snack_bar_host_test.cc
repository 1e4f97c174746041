// A bar kept under others (the due message) comes back after an undo offer
// replaces it or all bars are removed, until its own end.
#include "widgets/snack_bar.h"

#include <gtest/gtest.h>
#include <gtkmm.h>

#include <memory>

#include "platform/clock.h"
#include "support/gtk_ready.h"
#include "widgets/app_shell.h"

namespace tamlo::widgets {
namespace {

class SnackBarHostTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!testing::gtkReady()) GTEST_SKIP() << "no display";
    window = std::make_unique<Gtk::OffscreenWindow>();
    shell = Gtk::make_managed<AppShell>(clock);
    window->add(*shell);
    window->show_all();
  }
  SnackBarHost& host() { return shell->snackBars(); }
  void show(const std::string& text, int64_t ms, bool keep = false) {
    SnackBar bar;
    bar.text = text;
    bar.durationMs = ms;
    bar.keepUnderOthers = keep;
    bar.onClosed = [this, text] { closed.push_back(text); };
    host().show(std::move(bar));
  }
  std::string shown() { return host().isShowing() ? host().currentText() : std::string("(none)"); }

  platform::FakeClock clock;
  std::unique_ptr<Gtk::OffscreenWindow> window;
  AppShell* shell = nullptr;
  std::vector<std::string> closed;
};

TEST_F(SnackBarHostTest, TheDueMessageOutlastsUndoOffers) {
  show("Due: Call Ana", 4000, true);
  // An undo offer: all bars removed, then its own bar, in one turn.
  host().hide();
  show("Deleted · Undo", 5000);
  clock.advance(1);
  EXPECT_EQ(shown(), "Deleted · Undo");
  clock.advance(5000);
  EXPECT_EQ(closed, std::vector<std::string>{"Deleted · Undo"});
  clock.advance(1);
  EXPECT_EQ(shown(), "Due: Call Ana") << "back with its full time after the offer went";

  show("Done · Undo", 5000);  // replaced without a removal
  host().hide();              // the offer taken away
  clock.advance(1);
  EXPECT_EQ(shown(), "Due: Call Ana");
  clock.advance(4000);
  EXPECT_EQ(shown(), "(none)");
  EXPECT_EQ(closed.back(), "Due: Call Ana") << "its own time-out ends it";
  clock.advance(10000);
  EXPECT_EQ(shown(), "(none)");
}

TEST_F(SnackBarHostTest, ANewerDueMessageReplacesTheHeldOne) {
  show("Due: first", 4000, true);
  show("Undo", 5000);
  show("Due: second", 4000, true);
  clock.advance(4001);
  EXPECT_EQ(shown(), "(none)") << "the first one does not come back";
}

}  // namespace
}  // namespace tamlo::widgets
