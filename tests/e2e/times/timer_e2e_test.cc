// A signed-in user times a task with X input against the stand-in: start
// from the task's row through the comment sheet, see the badge count, pause,
// resume and stop from the badge; the entry is on the server with its time.
// A second window of the account follows the running timer, and a stop, and
// a whole timer started and stopped, while the stand-in is away reach it with
// their own times once it is back. Through a faulty network: a pause made
// offline, a stop whose request hangs before a quit, and a hung stop beside
// the other device's later one each land with the device's times.
#include <glib.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "server/backend/own_server.h"
#include "support/app_journey.h"
#include "support/fault_proxy.h"
#include "support/private_keyring.h"

namespace {

using namespace tamlo::testing;
using tamlo::server::testing::OwnServer;
using tamlo::server::testing::UseServer;

int64_t nowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// Milliseconds since the epoch of a stored time; -1 for none.
int64_t storedMs(const nlohmann::json& value) {
  if (!value.is_string()) return -1;
  GDateTime* t = g_date_time_new_from_iso8601(value.get<std::string>().c_str(), nullptr);
  if (!t) return -1;
  const int64_t ms = g_date_time_to_unix(t) * 1000 + g_date_time_get_microsecond(t) / 1000;
  g_date_time_unref(t);
  return ms;
}

// Whether the app shows its running timer as paused (the sheet says so).
bool showsPaused(JourneyApp& app) {
  app.forget();
  if (!app.click("tamlo-timer-badge-name")) return false;
  const bool paused = app.box("tamlo-timer-sheet-paused", 4000).has_value();
  app.keys({"Escape"});
  return paused && app.gone("tamlo-timer-sheet");
}

// Two devices of the account side by side; the first adds the lines, the
// second shows the first of them.
bool twoDevices(X11Session& x, const Account& account, const std::string& tag,
                const std::vector<std::string>& lines, std::optional<JourneyApp>& first,
                std::optional<JourneyApp>& second, const std::string& secondUrl = {}) {
  first.emplace(x, freshDataDir(x, tag + "-first"), tag + "-first");
  if (!first->ok() || !first->signIn(account) || !first->settled("tamlo-list-title")) {
    ADD_FAILURE() << first->errors();
    return false;
  }
  for (const auto& line : lines) {
    if (!first->addLine(line)) {
      ADD_FAILURE() << first->errors();
      return false;
    }
  }
  first->keys({"Escape"});
  {
    std::optional<UseServer> other;
    if (!secondUrl.empty()) other.emplace(secondUrl);
    second.emplace(x, freshDataDir(x, tag + "-second"), tag + "-second");
  }
  if (!second->ok()) return false;
  runCommand({"xdotool", "windowmove", "--sync", second->window(), "800", "0"});
  if (!second->signIn(account) || !second->box("tamlo-row-title-" + lines.front(), 15000)) {
    ADD_FAILURE() << second->errors();
    return false;
  }
  return true;
}

bool startFromRow(JourneyApp& app, const std::string& title) {
  return app.click("tamlo-row-timer-" + title) && app.box("tamlo-timer-start") &&
         app.click("tamlo-timer-start");
}

// Started on the first device; the second shows it running.
bool startSeenOnBoth(JourneyApp& first, JourneyApp& second, const std::string& title) {
  first.raise();
  second.forget();
  if (!startFromRow(first, title)) {
    ADD_FAILURE() << first.errors();
    return false;
  }
  if (!second.box("tamlo-timer-badge-stopwatch", 8000)) {
    ADD_FAILURE() << second.errors();
    return false;
  }
  return true;
}

TEST(TimerE2e, StartFromTheRowPauseResumeAndStopFromTheBadge) {
  X11Session x;
  if (!x.available()) GTEST_SKIP() << "no X display";
  if (envText("TAMLO_BACKEND_URL").empty()) GTEST_SKIP() << "no stand-in";
  const auto account = confirmedAccount("timer");
  ASSERT_TRUE(account);
  const std::string dir = freshDataDir(x, "timer-device");
  JourneyApp app(x, dir, "timer-a");
  ASSERT_TRUE(app.ok()) << app.errors();
  ASSERT_TRUE(app.signIn(*account)) << app.errors();
  ASSERT_TRUE(app.settled("tamlo-list-title")) << app.errors();
  ASSERT_TRUE(app.addLine("Report")) << app.errors();
  app.keys({"Escape"});

  // The row's timer asks for a comment first.
  ASSERT_TRUE(app.click("tamlo-row-timer-Report")) << app.errors();
  ASSERT_TRUE(app.box("tamlo-timer-start-comment")) << app.errors();
  app.typeText("draft");
  ASSERT_TRUE(app.click("tamlo-timer-start")) << app.errors();
  ASSERT_TRUE(app.box("tamlo-timer-badge-stopwatch")) << app.errors();
  // The stopwatch counts: its box is reported again as its text grows.
  ASSERT_TRUE(app.settled("tamlo-timer-badge")) << app.errors();
  app.shot("timer-1-badge-running.png");

  ASSERT_TRUE(app.click("tamlo-timer-badge-pause-resume")) << app.errors();
  ASSERT_TRUE(app.gone("tamlo-timer-sheet", 0));
  ASSERT_TRUE(waitFor(
      [&] {
        const auto rows = asUser(*account, "/rest/v1/time_entries?select=paused_at,stopped_at");
        return rows.is_array() && rows.size() == 1 && !rows[0]["paused_at"].is_null();
      },
      8000));
  app.shot("timer-2-badge-paused.png");
  // A tap on the bar beside its buttons opens the sheet (shot once the
  // start's snack bar has gone).
  ASSERT_TRUE(app.gone("tamlo-snackbar")) << app.errors();
  ASSERT_TRUE(app.click("tamlo-timer-badge-name")) << app.errors();
  ASSERT_TRUE(app.box("tamlo-timer-sheet-paused")) << app.errors();
  app.shot("timer-2-badge-sheet.png");
  app.keys({"Escape"});
  ASSERT_TRUE(app.gone("tamlo-timer-sheet")) << app.errors();
  ASSERT_TRUE(app.click("tamlo-timer-badge-pause-resume")) << app.errors();
  ASSERT_TRUE(waitFor(
      [&] {
        const auto rows = asUser(*account, "/rest/v1/time_entries?select=paused_at");
        return rows.is_array() && rows.size() == 1 && rows[0]["paused_at"].is_null();
      },
      8000));

  ASSERT_TRUE(app.click("tamlo-timer-badge-stop")) << app.errors();
  ASSERT_TRUE(app.gone("tamlo-timer-badge-stopwatch")) << app.errors();
  nlohmann::json rows;
  ASSERT_TRUE(waitFor(
      [&] {
        rows = asUser(*account, "/rest/v1/time_entries?select=comment,started_at,stopped_at,task_name");
        return rows.is_array() && rows.size() == 1 && !rows[0]["stopped_at"].is_null();
      },
      8000))
      << rows.dump();
  EXPECT_EQ(rows[0]["comment"], "draft");
  EXPECT_EQ(rows[0]["task_name"], "Report");
  app.shot("timer-3-stopped.png");
}

TEST(TimerE2e, ASecondWindowFollowsAndTimersUsedOfflineArriveWithTheirTimes) {
  X11Session x;
  if (!x.available()) GTEST_SKIP() << "no X display";
  if (envText("TAMLO_BACKEND_URL").empty() || envText("TAMLO_TEST_DATABASE_URL").empty())
    GTEST_SKIP() << "no stand-in";
  std::optional<OwnServer> server;
  server.emplace(OwnServer::Options{});
  ASSERT_TRUE(server->started());
  const OwnServer::Options samePort{"listen = 127.0.0.1:" + std::to_string(server->port()), true, 0};
  const UseServer use(server->url());
  const auto account = confirmedAccount("timer-windows");
  ASSERT_TRUE(account);

  std::optional<JourneyApp> firstApp, secondApp;
  ASSERT_TRUE(twoDevices(x, *account, "timer", {"Alpha", "Beta", "Gamma"}, firstApp, secondApp));
  JourneyApp& first = *firstApp;
  JourneyApp& second = *secondApp;

  // Started in the first window: the second shows the running timer.
  first.raise();
  second.forget();
  ASSERT_TRUE(startFromRow(first, "Alpha")) << first.errors();
  const auto started = std::chrono::steady_clock::now();
  ASSERT_TRUE(first.box("tamlo-timer-badge-stopwatch")) << first.errors();
  ASSERT_TRUE(second.box("tamlo-timer-badge-stopwatch", 2000)) << second.errors();
  std::fprintf(stderr, "[timer-windows] the second window shows it after %lld ms\n",
               static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                          std::chrono::steady_clock::now() - started)
                                          .count()));
  runCommand({"xdotool", "windowraise", second.window()});
  second.shot("timer-4-second-window.png");
  first.raise();

  // Beta's timer stops while the stand-in is away; the badge goes at once.
  ASSERT_TRUE(startFromRow(first, "Beta")) << first.errors();
  ASSERT_TRUE(waitFor(
      [&] {
        const auto rows = asUser(*account, "/rest/v1/time_entries?select=id&task_name=eq.Beta");
        return rows.is_array() && rows.size() == 1;
      },
      8000));
  server.reset();
  first.forget();
  const int64_t stoppedAt = nowMs();
  ASSERT_TRUE(first.click("tamlo-timer-badge-stop")) << first.errors();
  ASSERT_TRUE(first.gone("tamlo-timer-badge-stopwatch")) << first.errors();
  first.shot("timer-5-stopped-offline.png");

  // Gamma's timer runs from start to stop while the stand-in is away.
  first.forget();
  const int64_t gammaClick = nowMs();
  ASSERT_TRUE(startFromRow(first, "Gamma")) << first.errors();
  ASSERT_TRUE(first.box("tamlo-timer-badge-stopwatch")) << first.errors();
  first.shot("timer-6-running-offline.png");
  first.forget();
  const int64_t gammaStopClick = nowMs();
  ASSERT_TRUE(first.click("tamlo-timer-badge-stop")) << first.errors();
  ASSERT_TRUE(first.gone("tamlo-timer-badge-stopwatch")) << first.errors();

  server.emplace(samePort);
  ASSERT_TRUE(server->started());
  const int64_t back = nowMs();
  nlohmann::json rows;
  ASSERT_TRUE(waitFor(
      [&] {
        rows =
            asUser(*account, "/rest/v1/time_entries?select=task_name,started_at,stopped_at&order=started_at");
        return rows.is_array() && rows.size() == 3 && !rows[0]["stopped_at"].is_null() &&
               !rows[1]["stopped_at"].is_null() && !rows[2]["stopped_at"].is_null();
      },
      60000))
      << rows.dump() << first.errors();
  EXPECT_EQ(rows[0]["task_name"], "Alpha");
  EXPECT_EQ(rows[1]["task_name"], "Beta");
  // Alpha closed when Beta started; Beta with the time of the click, not of the return.
  EXPECT_NEAR(storedMs(rows[0]["stopped_at"]), storedMs(rows[1]["started_at"]), 1000) << rows.dump();
  const int64_t betaStop = storedMs(rows[1]["stopped_at"]);
  EXPECT_GE(betaStop, stoppedAt - 1000) << rows.dump();
  EXPECT_LT(betaStop, back) << rows.dump();
  // Gamma with the times of its clicks, not of the return.
  EXPECT_EQ(rows[2]["task_name"], "Gamma");
  const int64_t gammaStart = storedMs(rows[2]["started_at"]);
  const int64_t gammaStop = storedMs(rows[2]["stopped_at"]);
  EXPECT_GE(gammaStart, gammaClick) << rows.dump();
  EXPECT_LT(gammaStart, gammaStopClick) << rows.dump();
  EXPECT_GE(gammaStop, gammaStopClick) << rows.dump();
  EXPECT_LT(gammaStop, back) << rows.dump();
}

// Paused on one device while the network refuses: once it is back the row
// holds the pause with the time of the click, and both devices show it.
TEST(TimerE2e, APauseMadeOfflineLandsWithItsTimeAndBothDevicesShowIt) {
  X11Session x;
  if (!x.available()) GTEST_SKIP() << "no X display";
  if (envText("TAMLO_BACKEND_URL").empty()) GTEST_SKIP() << "no stand-in";
  FaultProxy proxy;
  const auto account = confirmedAccount("timer-pause");
  ASSERT_TRUE(account);
  std::optional<JourneyApp> firstApp, secondApp;
  {
    const UseServer use(proxy.url());
    ASSERT_TRUE(twoDevices(x, *account, "timer-pause", {"Alpha"}, firstApp, secondApp));
  }
  JourneyApp& first = *firstApp;
  JourneyApp& second = *secondApp;
  ASSERT_TRUE(startSeenOnBoth(first, second, "Alpha"));

  proxy.setMode(FaultProxy::Mode::refuse);
  first.forget();
  const int64_t clicked = nowMs();
  ASSERT_TRUE(first.click("tamlo-timer-badge-pause-resume")) << first.errors();
  const int64_t clickedBy = nowMs();
  ASSERT_TRUE(showsPaused(first)) << first.errors();

  proxy.setMode(FaultProxy::Mode::pass);
  const int64_t back = nowMs();
  nlohmann::json rows;
  ASSERT_TRUE(waitFor(
      [&] {
        rows = asUser(*account, "/rest/v1/time_entries?select=paused_at,stopped_at,paused_seconds");
        return rows.is_array() && rows.size() == 1 && !rows[0]["paused_at"].is_null();
      },
      60000))
      << rows.dump() << first.errors();
  EXPECT_GE(storedMs(rows[0]["paused_at"]), clicked - 1000) << rows.dump();
  EXPECT_LE(storedMs(rows[0]["paused_at"]), clickedBy + 1000) << rows.dump();
  EXPECT_LT(storedMs(rows[0]["paused_at"]), back) << rows.dump();
  EXPECT_TRUE(rows[0]["stopped_at"].is_null());
  second.raise();
  ASSERT_TRUE(waitFor([&] { return showsPaused(second); }, 30000)) << second.errors();
  second.shot("timer-7-paused-on-both.png");
}

// Stopped while every request hangs, and the app quit at once: the next
// start sends the stop with the time of the click.
TEST(TimerE2e, AStopWhileTheNetworkHangsSurvivesAnImmediateQuit) {
  X11Session x;
  if (!x.available()) GTEST_SKIP() << "no X display";
  if (envText("TAMLO_BACKEND_URL").empty()) GTEST_SKIP() << "no stand-in";
  PrivateKeyring keyring(x.tempPath("timer-hang-keyring"));
  if (!keyring.available()) GTEST_SKIP() << "no dbus-daemon or gnome-keyring-daemon";
  FaultProxy proxy;
  const auto account = confirmedAccount("timer-hang");
  ASSERT_TRUE(account);
  const std::string dir = freshDataDir(x, "timer-hang");
  const UseServer use(proxy.url());
  int64_t clicked = 0;
  {
    JourneyApp app(x, dir, "timer-hang-1", keyring.env());
    ASSERT_TRUE(app.ok()) << app.errors();
    ASSERT_TRUE(app.signIn(*account)) << app.errors();
    ASSERT_TRUE(app.settled("tamlo-list-title")) << app.errors();
    ASSERT_TRUE(app.addLine("Beta")) << app.errors();
    app.keys({"Escape"});
    ASSERT_TRUE(startFromRow(app, "Beta")) << app.errors();
    ASSERT_TRUE(waitFor(
        [&] {
          const auto rows = asUser(*account, "/rest/v1/time_entries?select=id");
          return rows.is_array() && rows.size() == 1;
        },
        8000));
    proxy.setMode(FaultProxy::Mode::hang);
    app.forget();
    clicked = nowMs();
    ASSERT_TRUE(app.click("tamlo-timer-badge-stop")) << app.errors();
    ASSERT_TRUE(app.gone("tamlo-timer-badge-stopwatch")) << app.errors();
    app.quit();
  }
  // The held request dies with its connection; only the kept stop is left.
  proxy.setMode(FaultProxy::Mode::refuse);
  proxy.setMode(FaultProxy::Mode::pass);
  const int64_t back = nowMs();
  JourneyApp again(x, dir, "timer-hang-2", keyring.env());
  ASSERT_TRUE(again.ok()) << again.errors();
  nlohmann::json rows;
  ASSERT_TRUE(waitFor(
      [&] {
        rows = asUser(*account, "/rest/v1/time_entries?select=started_at,stopped_at,duration_seconds");
        return rows.is_array() && rows.size() == 1 && !rows[0]["stopped_at"].is_null();
      },
      60000))
      << rows.dump() << again.errors();
  EXPECT_GE(storedMs(rows[0]["stopped_at"]), clicked - 1000) << rows.dump();
  EXPECT_LT(storedMs(rows[0]["stopped_at"]), back) << rows.dump();
  EXPECT_FALSE(again.box("tamlo-timer-badge-stopwatch", 2000)) << "no timer runs on";
}

// A stop whose requests hang on one device, then a later stop on the other:
// once the first device is back, its earlier stop is the one stored.
TEST(TimerE2e, AnEarlierStopThatHungWinsOverTheOtherDevicesLaterStop) {
  X11Session x;
  if (!x.available()) GTEST_SKIP() << "no X display";
  if (envText("TAMLO_BACKEND_URL").empty()) GTEST_SKIP() << "no stand-in";
  FaultProxy proxyFirst, proxySecond;
  const auto account = confirmedAccount("timer-two-stops");
  ASSERT_TRUE(account);
  std::optional<JourneyApp> firstApp, secondApp;
  {
    const UseServer use(proxyFirst.url());
    ASSERT_TRUE(twoDevices(x, *account, "timer-stops", {"Alpha"}, firstApp, secondApp, proxySecond.url()));
  }
  JourneyApp& first = *firstApp;
  JourneyApp& second = *secondApp;
  ASSERT_TRUE(startSeenOnBoth(first, second, "Alpha"));

  proxyFirst.setMode(FaultProxy::Mode::hang);
  first.forget();
  const int64_t clicked = nowMs();
  ASSERT_TRUE(first.click("tamlo-timer-badge-stop")) << first.errors();
  ASSERT_TRUE(first.gone("tamlo-timer-badge-stopwatch")) << first.errors();
  second.raise();
  second.forget();
  ASSERT_TRUE(second.click("tamlo-timer-badge-stop")) << second.errors();
  nlohmann::json rows;
  ASSERT_TRUE(waitFor(
      [&] {
        rows = asUser(*account, "/rest/v1/time_entries?select=stopped_at");
        return rows.is_array() && rows.size() == 1 && !rows[0]["stopped_at"].is_null();
      },
      15000))
      << rows.dump() << second.errors();
  const int64_t laterStop = storedMs(rows[0]["stopped_at"]);
  ASSERT_GT(laterStop, clicked);

  proxyFirst.setMode(FaultProxy::Mode::pass);
  ASSERT_TRUE(waitFor(
      [&] {
        rows = asUser(*account, "/rest/v1/time_entries?select=stopped_at");
        return rows.is_array() && rows.size() == 1 && storedMs(rows[0]["stopped_at"]) < laterStop;
      },
      60000))
      << rows.dump() << first.errors();
  EXPECT_GE(storedMs(rows[0]["stopped_at"]), clicked - 1000) << rows.dump();
}

}  // namespace

// Both devices start a timer while apart, the second a little later: once
// both are back one timer runs, the second's, and the first ended at its
// start, so no span counts twice.
TEST(TimerE2e, TwoOfflineStartsEndWithOneTimerAndNoSpanCountedTwice) {
  X11Session x;
  if (!x.available()) GTEST_SKIP() << "no X display";
  if (envText("TAMLO_BACKEND_URL").empty()) GTEST_SKIP() << "no stand-in";
  FaultProxy proxyFirst, proxySecond;
  const auto account = confirmedAccount("timer-two-starts");
  ASSERT_TRUE(account);
  std::optional<JourneyApp> firstApp, secondApp;
  {
    const UseServer use(proxyFirst.url());
    ASSERT_TRUE(
        twoDevices(x, *account, "timer-starts", {"Alpha", "Beta"}, firstApp, secondApp, proxySecond.url()));
  }
  JourneyApp& first = *firstApp;
  JourneyApp& second = *secondApp;
  ASSERT_TRUE(second.box("tamlo-row-title-Beta", 15000)) << second.errors();
  proxyFirst.setMode(FaultProxy::Mode::refuse);
  proxySecond.setMode(FaultProxy::Mode::refuse);
  first.raise();
  ASSERT_TRUE(startFromRow(first, "Alpha")) << first.errors();
  ASSERT_TRUE(first.box("tamlo-timer-badge-stopwatch")) << first.errors();
  // Whole on the screen, so that the row's timer button can be reached.
  runCommand({"xdotool", "windowmove", "--sync", second.window(), "320", "0"});
  second.raise();
  second.forget();
  ASSERT_TRUE(startFromRow(second, "Beta")) << second.errors();
  ASSERT_TRUE(second.box("tamlo-timer-badge-stopwatch")) << second.errors();

  proxySecond.setMode(FaultProxy::Mode::pass);
  proxyFirst.setMode(FaultProxy::Mode::pass);
  nlohmann::json rows;
  ASSERT_TRUE(waitFor(
      [&] {
        rows =
            asUser(*account, "/rest/v1/time_entries?select=task_name,started_at,stopped_at&order=started_at");
        return rows.is_array() && rows.size() == 2 && !rows[0]["stopped_at"].is_null();
      },
      60000))
      << rows.dump() << first.errors() << second.errors();
  EXPECT_EQ(rows[0]["task_name"], "Alpha");
  EXPECT_EQ(storedMs(rows[0]["stopped_at"]), storedMs(rows[1]["started_at"])) << rows.dump();
  EXPECT_TRUE(rows[1]["stopped_at"].is_null()) << rows.dump();
  // A timer still runs on the first device (the second's, adopted).
  first.forget();
  EXPECT_TRUE(first.box("tamlo-timer-badge-stopwatch", 8000)) << first.errors();
}
