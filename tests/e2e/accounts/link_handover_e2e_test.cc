// A mail link opened while a window is open: the second start hands the link
// to the running window of the same data folder and ends without a window;
// the running window handles it. Both run on a private session bus that
// offers no services (so no keyring is started).
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <string>
#include <thread>

#include "support/x11_session.h"

namespace {

using tamlo::testing::Process;
using tamlo::testing::spawnProcess;
using tamlo::testing::X11Session;

constexpr const char* kBusConfig =
    R"(<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:tmpdir=/tmp</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
)";

bool waitFor(const std::function<bool()>& done, int timeoutMs) {
  for (int waited = 0; waited < timeoutMs; waited += 100) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return done();
}

TEST(LinkHandoverE2e, SecondStartHandsItsLinkToTheOpenWindow) {
  X11Session x;
  if (!x.available()) GTEST_SKIP() << "no X display";
  const std::string config = x.tempPath("bus.conf");
  std::ofstream(config) << kBusConfig;
  Process bus =
      spawnProcess({"/usr/bin/dbus-daemon", "--config-file=" + config, "--nofork", "--print-address=1"}, {},
                   x.tempPath("bus-stderr.txt"), x.tempPath("bus-address.txt"));
  const auto address = bus.waitForLine("unix:", 5000);
  if (!address) GTEST_SKIP() << "no private session bus: " << bus.stderrText();

  const std::string dir = x.tempPath("handover-data");
  const tamlo::testing::EnvList env = {{"TAMLO_DATA_DIR", dir},
                                       {"DBUS_SESSION_BUS_ADDRESS", *address},
                                       {"TAMLO_BACKEND_URL", "http://127.0.0.1:9"}};
  Process first = x.startLauncher({}, env);
  ASSERT_TRUE(x.waitForWindowOfPid(first.pid(), 15000)) << first.stderrText();

  Process second = x.startLauncher(
      {"velkanstrom-tamlo://callback#error=access_denied&error_description=Link+expired"}, env);
  const auto status = second.waitExit(15000);
  ASSERT_TRUE(status.has_value()) << "the second start stays: " << second.stderrText();
  EXPECT_EQ(*status, 0);
  EXPECT_TRUE(x.visibleWindowsOfPid(second.pid()).empty());
  EXPECT_TRUE(waitFor(
      [&] {
        return first.stderrText().find("[auth] callback link refused: Link expired") != std::string::npos;
      },
      10000))
      << "the open window did not get the link:\n"
      << first.stderrText();
  first.terminate();
  bus.terminate();
}

}  // namespace
