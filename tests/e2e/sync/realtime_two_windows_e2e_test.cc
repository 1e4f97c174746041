// Two windows of one account, each with its own data folder, against the
// stand-in: a list added in the first shows in the second without any action
// there, brought by the realtime change and the pull it starts.
#include <gtest/gtest.h>

#include <chrono>

#include "support/app_journey.h"

namespace {

using namespace tamlo::testing;

// Disabled: in the full run the first letters typed into the first window
// right after it takes the focus from the second were lost ("eries" arrived
// instead of "Groceries"), and a variant typing into the add field hung; the
// cause is not found yet. Realtime itself carried the text across.
TEST(RealtimeTwoWindowsE2e, DISABLED_AListAddedInOneWindowShowsInTheOther) {
  X11Session x;
  if (!x.available()) GTEST_SKIP() << "no X display";
  if (envText("TAMLO_BACKEND_URL").empty()) GTEST_SKIP() << "no stand-in";
  const auto account = confirmedAccount("realtime-windows");
  ASSERT_TRUE(account);

  JourneyApp first(x, freshDataDir(x, "realtime-first"), "realtime-first");
  ASSERT_TRUE(first.ok()) << first.errors();
  ASSERT_TRUE(first.signIn(*account)) << first.errors();
  JourneyApp second(x, freshDataDir(x, "realtime-second"), "realtime-second");
  ASSERT_TRUE(second.ok()) << second.errors();
  // Side by side: without a window manager the newer window covers the older.
  runCommand({"xdotool", "windowmove", "--sync", second.window(), "800", "0"});
  ASSERT_TRUE(second.signIn(*account)) << second.errors();

  // Typed in the first window only; the second is not touched again.
  second.forget();
  const auto typed = std::chrono::steady_clock::now();
  first.typeText("Groceries");
  first.keys({"Return"});
  ASSERT_TRUE(second.box("tamlo-row-title-Groceries", 15000)) << second.errors();
  const auto shown = std::chrono::steady_clock::now() - typed;
  std::fprintf(stderr, "[realtime-windows] shown in the second window after %lld ms\n",
               static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(shown).count()));
  first.shot("realtime-two-windows-1-first-light.png");
  second.shot("realtime-two-windows-2-second-light.png");
  const auto rows = asUser(*account, "/rest/v1/todos?select=id&text=eq.Groceries");
  EXPECT_TRUE(rows.is_array() && rows.size() == 1);
}

}  // namespace
