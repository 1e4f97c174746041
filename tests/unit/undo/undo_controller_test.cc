/*
 * Tests UndoController against a fake clock and a snack bar host that closes bars at once. Each
 * test offers an undo through showSnack, which puts one bar on the messenger and leaves one timer
 * pending on the clock. The test then moves the clock, fires the bar's callbacks or calls
 * tryEscUndo or dispose. It checks whether an offer is pending, which bars are shown, how many
 * timers remain and which undo callbacks ran, as recorded by message in the fixture's ran list.
 */
#include "widgets/rules/undo_controller.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "platform/preference_store.h"
#include "settings/settings_service.h"

namespace tamlo {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

// A snack bar host that closes bars at once, as a removal without animation.
class FakeMessenger : public SnackMessenger {
 public:
  void show(UndoSnackBar bar) override { shown.push_back(std::move(bar)); }
  // The bars are moved out before any onClosed runs, so an onClosed that shows a new bar adds it
  // to the emptied list rather than to the one being walked.
  void removeAll() override {
    ++removeCalls;
    auto closing = std::move(shown);
    shown.clear();
    for (auto& bar : closing) {
      if (bar.onClosed) bar.onClosed();
    }
  }
  // The user presses the action: the button's handler runs, then the bar closes.
  void pressAction(size_t index = 0) {
    // The bar is copied before it is erased, because erase destroys the element whose callbacks
    // run next; the action runs before onClosed, as a real press would.
    UndoSnackBar bar = shown.at(index);
    shown.erase(shown.begin() + static_cast<long>(index));
    if (bar.onAction) bar.onAction();
    if (bar.onClosed) bar.onClosed();
  }
  std::vector<std::string> messages() const {
    std::vector<std::string> out;
    for (const auto& bar : shown) out.push_back(bar.message);
    return out;
  }

  std::vector<UndoSnackBar> shown;
  int removeCalls = 0;
};

class UndoControllerTest : public ::testing::Test {
 protected:
  // The last argument becomes the bar's bottom margin, as SnackBarCarriesTheOffer shows; the undo
  // records its message in ran.
  void offer(const std::string& message, milliseconds duration = seconds(3)) {
    undo.showSnack(
        "Undo", duration, message, messenger, [this, message] { ran.push_back(message); }, 18);
  }

  std::shared_ptr<platform::FakeClock> fakeClock = std::make_shared<platform::FakeClock>();
  std::shared_ptr<FakeMessenger> messenger = std::make_shared<FakeMessenger>();
  // Declared after fakeClock, so the clock already exists when the controller is built from it.
  UndoController undo{*fakeClock};
  std::vector<std::string> ran;
};

// Signed out, the window is 3 s whatever the setting; signed in, the setting is kept within 2 to
// 10 (1 gives 2, 60 gives 10). Each case shares one controller and ends with nothing pending.
TEST_F(UndoControllerTest, WindowFollowsTheSettingWhileSignedInAndIsThreeSecondsSignedOut) {
  const struct {
    bool profileLoaded;
    int setting;
    int seconds;
  } cases[] = {{false, 7, 3},  {false, 2, 3}, {true, 7, 7},  {true, 2, 2},
               {true, 10, 10}, {true, 1, 2},  {true, 60, 10}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "profile " << c.profileLoaded << ", setting " << c.setting);
    const int window = undoDurationSeconds(c.profileLoaded, c.setting);
    EXPECT_EQ(window, c.seconds);
    offer("edit", seconds(window));
    // The clock advances in milliseconds: with a 7 s window, at 6999 ms the offer still stands and
    // the 7000th ms ends it.
    fakeClock->advance(window * 1000 - 1);
    EXPECT_TRUE(undo.hasPending());
    EXPECT_EQ(messenger->shown.size(), 1u);
    fakeClock->advance(1);
    EXPECT_FALSE(undo.hasPending());
    EXPECT_TRUE(messenger->shown.empty());
    EXPECT_FALSE(undo.tryEscUndo(messenger));
  }
  // Expiry never runs the undo, and no timer is left behind.
  EXPECT_TRUE(ran.empty());
  EXPECT_EQ(fakeClock->pendingCount(), 0u);
}

TEST_F(UndoControllerTest, NewerOfferReplacesTheOlderOne) {
  offer("first");
  fakeClock->advance(1000);
  offer("second");
  EXPECT_EQ(messenger->messages(), std::vector<std::string>{"second"});
  // The replaced offer's timer is cancelled, not left to fire.
  EXPECT_EQ(fakeClock->pendingCount(), 1u);  // the first timer is gone

  EXPECT_TRUE(undo.tryEscUndo(messenger));
  EXPECT_EQ(ran, std::vector<std::string>{"second"});
  EXPECT_TRUE(messenger->shown.empty());
  EXPECT_FALSE(undo.tryEscUndo(messenger));
  EXPECT_EQ(ran.size(), 1u);
}

// The first bar's callbacks are kept and called after the second offer replaced it. By 3500 ms the
// first 3 s have passed, but the stale callbacks must neither end nor run the second offer.
TEST_F(UndoControllerTest, LateEventsOfAnOlderOfferLeaveTheNewerAlone) {
  offer("first");
  const auto firstClosed = messenger->shown.at(0).onClosed;
  const auto firstAction = messenger->shown.at(0).onAction;
  fakeClock->advance(2000);
  offer("second");
  fakeClock->advance(1500);  // past the first offer's end
  firstClosed();             // a late closing of the first bar
  firstAction();             // and a late press of its button
  EXPECT_TRUE(undo.hasPending());
  EXPECT_EQ(messenger->messages(), std::vector<std::string>{"second"});
  EXPECT_TRUE(ran.empty());
  // 3500 + 1500 = 5000 ms, exactly 3 s after the second offer at 2000 ms.
  fakeClock->advance(1500);
  EXPECT_FALSE(undo.hasPending());
  EXPECT_TRUE(messenger->shown.empty());
}

// The bar is not from the controller, so Esc with nothing pending must not call removeAll.
TEST_F(UndoControllerTest, EscWithNothingPendingLeavesSnackBarsAlone) {
  messenger->show(UndoSnackBar{.message = "someone else's"});
  EXPECT_FALSE(undo.tryEscUndo(messenger));
  EXPECT_EQ(messenger->removeCalls, 0);
  EXPECT_EQ(messenger->shown.size(), 1u);
}

TEST_F(UndoControllerTest, ActionButtonRunsTheUndoOnce) {
  offer("edit");
  const UndoSnackBar bar = messenger->shown.at(0);
  messenger->pressAction();
  EXPECT_EQ(ran, std::vector<std::string>{"edit"});
  // Pressing the action also cancels the offer's timer.
  EXPECT_EQ(fakeClock->pendingCount(), 0u);
  bar.onAction();  // a second press while the bar goes away
  EXPECT_EQ(ran.size(), 1u);
  EXPECT_FALSE(undo.tryEscUndo(messenger));
}

TEST_F(UndoControllerTest, ClosingTheBarEndsTheOffer) {
  offer("edit");
  messenger->removeAll();  // e.g. dismissed by the user
  EXPECT_FALSE(undo.hasPending());
  EXPECT_FALSE(undo.tryEscUndo(messenger));
  fakeClock->advance(5000);  // the timer finds nothing to do
  EXPECT_TRUE(ran.empty());
}

TEST_F(UndoControllerTest, DisposeDropsTheOfferWithoutRunningIt) {
  offer("edit");
  undo.dispose(messenger);
  EXPECT_TRUE(messenger->shown.empty());
  EXPECT_FALSE(undo.hasPending());
  EXPECT_EQ(fakeClock->pendingCount(), 0u);
  EXPECT_TRUE(ran.empty());

  const int removals = messenger->removeCalls;
  undo.dispose(messenger);  // nothing pending: the host is left alone
  EXPECT_EQ(messenger->removeCalls, removals);

  {
    // The controller is destroyed at the end of this scope. Its timer goes with it, and the bar
    // that stays shown runs nothing when pressed.
    UndoController shortLived(*fakeClock);
    shortLived.showSnack(
        "Undo", seconds(3), "gone", messenger, [this] { ran.push_back("gone"); }, 18);
  }
  EXPECT_EQ(fakeClock->pendingCount(), 0u);
  messenger->pressAction();  // the bar outlived its controller
  EXPECT_TRUE(ran.empty());
}

// The undo callback makes a new offer from inside itself, so after Esc runs it, the nested
// "restore" offer is the pending one.
TEST_F(UndoControllerTest, AnUndoMayOfferAnUndoOfItsOwn) {
  undo.showSnack(
      "Undo", seconds(3), "delete", messenger,
      [this] {
        ran.push_back("delete");
        offer("restore");
      },
      18);
  EXPECT_TRUE(undo.tryEscUndo(messenger));
  EXPECT_TRUE(undo.hasPending());
  EXPECT_EQ(messenger->messages(), std::vector<std::string>{"restore"});
  EXPECT_TRUE(undo.tryEscUndo(messenger));
  EXPECT_EQ(ran, (std::vector<std::string>{"delete", "restore"}));
}

TEST_F(UndoControllerTest, SnackBarCarriesTheOffer) {
  undo.showSnack(
      "Rückgängig", seconds(4), "\"Milk\" deleted", messenger, [] {}, 86);
  ASSERT_EQ(messenger->shown.size(), 1u);
  const UndoSnackBar& bar = messenger->shown[0];
  EXPECT_EQ(bar.message, "\"Milk\" deleted");
  EXPECT_EQ(bar.actionLabel, "Rückgängig");
  EXPECT_EQ(bar.bottomMargin, 86);
}

}  // namespace
}  // namespace tamlo
