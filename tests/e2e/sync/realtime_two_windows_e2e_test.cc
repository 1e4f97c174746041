// Two windows of one account, each with its own data folder, against a
// stand-in of the test's own: a list added in the first shows in the second
// without any action there, brought by the realtime change and the pull it
// starts. Then that stand-in stops: the second window shows it is offline,
// untouched, and once the stand-in is back on the same port it catches up
// with a task written meanwhile (through the shared stand-in on the same
// database) and shows it is online again.
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <glib.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <optional>

#include "server/backend/own_server.h"
#include "support/app_journey.h"

namespace {

using namespace tamlo::testing;
using tamlo::server::testing::OwnServer;
using tamlo::server::testing::UseServer;

long long msSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start)
      .count();
}

// Mean colourfulness (largest minus smallest channel, 0..255) of the box in a
// window screenshot: the logo in colour scores far above the greyed one.
std::optional<double> colourfulness(const std::string& png, const WidgetBox& box) {
  GdkPixbuf* shot = gdk_pixbuf_new_from_file(png.c_str(), nullptr);
  if (shot == nullptr) return std::nullopt;
  const int w = std::min(box.w, gdk_pixbuf_get_width(shot) - box.x);
  const int h = std::min(box.h, gdk_pixbuf_get_height(shot) - box.y);
  const int stride = gdk_pixbuf_get_rowstride(shot), step = gdk_pixbuf_get_n_channels(shot);
  const guchar* pixels = gdk_pixbuf_get_pixels(shot);
  double sum = 0;
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      const guchar* p = pixels + (box.y + y) * stride + (box.x + x) * step;
      sum += std::max({p[0], p[1], p[2]}) - std::min({p[0], p[1], p[2]});
    }
  }
  g_object_unref(shot);
  if (w <= 0 || h <= 0) return std::nullopt;
  return sum / (w * h);
}

// Where the keys would go, for a step that waited for them in vain: X's
// focus, both windows and every window on the screen.
std::string keyboardStory(const JourneyApp& first, const JourneyApp& second) {
  return "X focus " + runCommand({"xdotool", "getwindowfocus"}).second + "first " + first.window() +
         ", second " + second.window() + "\n" + runCommand({"xwininfo", "-root", "-children"}).second;
}

TEST(RealtimeTwoWindowsE2e, AListAddedInOneWindowShowsInTheOtherWhichRidesOutAnOutage) {
  X11Session x;
  if (!x.available()) GTEST_SKIP() << "no X display";
  const std::string shared = envText("TAMLO_BACKEND_URL");
  if (shared.empty() || envText("TAMLO_TEST_DATABASE_URL").empty()) GTEST_SKIP() << "no stand-in";
  std::optional<OwnServer> server;
  server.emplace(OwnServer::Options{});
  ASSERT_TRUE(server->started());
  // A later key wins: the restarted stand-in listens where the first one did.
  const OwnServer::Options samePort{"listen = 127.0.0.1:" + std::to_string(server->port()), true, 0};
  const UseServer use(server->url());
  const auto account = confirmedAccount("realtime-windows");
  ASSERT_TRUE(account);

  JourneyApp first(x, freshDataDir(x, "realtime-first"), "realtime-first");
  ASSERT_TRUE(first.ok()) << first.errors();
  ASSERT_TRUE(first.signIn(*account)) << first.errors();
  JourneyApp second(x, freshDataDir(x, "realtime-second"), "realtime-second");
  ASSERT_TRUE(second.ok()) << second.errors();
  // X hands a closed client's window ids to the next: the same id means the
  // first app is gone.
  ASSERT_NE(second.window(), first.window()) << first.errors();
  // Side by side: without a window manager the newer window covers the older.
  runCommand({"xdotool", "windowmove", "--sync", second.window(), "800", "0"});
  ASSERT_TRUE(second.signIn(*account)) << second.errors();

  // Typed in the first window only, once its add field really has the keys;
  // the second is not touched again.
  first.raise();
  ASSERT_TRUE(first.click("tamlo-list-add")) << first.errors();
  ASSERT_TRUE(first.focused("tamlo-add-entry")) << keyboardStory(first, second) << first.errors();
  first.typeText("Groceries");
  second.forget();
  const auto sent = std::chrono::steady_clock::now();
  first.keys({"Return"});
  ASSERT_TRUE(second.box("tamlo-row-title-Groceries", 15000)) << second.errors();
  std::fprintf(stderr, "[realtime-windows] shown in the second window after %lld ms\n", msSince(sent));
  first.shot("realtime-two-windows-1-first-light.png");
  // Back on top (the raised first window covers its left part), still
  // without focus: nothing reaches the app.
  runCommand({"xdotool", "windowraise", second.window()});
  const auto rows = asUser(*account, "/rest/v1/todos?select=id&text=eq.Groceries");
  EXPECT_TRUE(rows.is_array() && rows.size() == 1) << rows.dump();

  const auto logo = second.box("tamlo-list-logo", 2000, false);
  ASSERT_TRUE(logo);
  const std::string png = x.tempPath("realtime-second-now.png");
  auto logoColour = [&] {
    x.screenshot(png, second.window());
    return colourfulness(png, *logo).value_or(-1);
  };
  // Waited for: the raised window paints what was covered a moment later.
  double online = 0;
  ASSERT_TRUE(waitFor([&] { return (online = logoColour()) > 20; }, 5000))
      << "the logo is not in colour while online: " << online;
  second.shot("realtime-two-windows-2-second-light.png");

  // The stand-in goes away: its dropped socket greys the logo.
  server.reset();
  double now = online;
  ASSERT_TRUE(waitFor([&] { return (now = logoColour()) < online / 4; }, 10000))
      << "logo colourfulness online " << online << ", now " << now << "\n"
      << second.errors();
  second.shot("realtime-two-windows-3-second-offline-light.png");

  // Written meanwhile through the other stand-in: only a pull brings it.
  gchar* id = g_uuid_string_random();
  const nlohmann::json row = {
      {"id", id}, {"user_id", account->userId}, {"parent_id", "root"}, {"text", "Pharmacy"}};
  g_free(id);
  const auto added = standIn("POST", shared + "/rest/v1/todos", nlohmann::json::array({row}).dump(),
                             {{"Authorization", "Bearer " + account->token}});
  ASSERT_EQ(added.status, 201) << added.body;

  server.emplace(samePort);
  ASSERT_TRUE(server->started());
  const auto restarted = std::chrono::steady_clock::now();
  // The socket's rejoin backs off while the stand-in is away, and a loaded
  // machine stretches the outage: allow the longest back-off and the probe.
  ASSERT_TRUE(second.box("tamlo-row-title-Pharmacy", 60000)) << second.errors();
  std::fprintf(stderr, "[realtime-windows] caught up %lld ms after the stand-in returned\n",
               msSince(restarted));
  // The logo follows the connection's state, which the channel's return or,
  // at the latest, the next probe decides; a loaded machine can miss the first.
  EXPECT_TRUE(waitFor([&] { return (now = logoColour()) > online / 2; }, 35000))
      << "logo colourfulness online " << online << ", now " << now;
  second.shot("realtime-two-windows-4-second-caught-up-light.png");
}

}  // namespace
