// The sign-in, registration, password and second-factor screens through the
// screens harness: each opens in the light and the dark theme with its
// fields named for drivers, and is screenshotted.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/x11_session.h"

namespace {

using tamlo::testing::X11Session;

struct ScreenCase {
  std::string screen;
  std::vector<std::string> widgets;  // named widgets the screen must show
};

class AuthScreens : public ::testing::TestWithParam<std::tuple<ScreenCase, std::string>> {};

TEST_P(AuthScreens, OpensWithItsFieldsAndIsScreenshotted) {
  X11Session x;
  if (!x.available()) GTEST_SKIP() << "no X display";
  const auto& [c, theme] = GetParam();
  const std::string shot = x.screenshotPath("auth-" + c.screen + "-" + theme + ".png");
  // No stand-in is needed to look at them; requests fail fast on a closed port.
  auto p =
      x.startScreens(c.screen, {"--theme", theme, "--width", "720", "--height", "760", "--screenshot", shot},
                     {{"TAMLO_BACKEND_URL", "http://127.0.0.1:9"}});
  ASSERT_TRUE(p.waitForLine("[screens] ready", 15000)) << p.stderrText();
  // The harness says so once the picture is written whole.
  ASSERT_TRUE(p.waitForLine("[screens] screenshot " + shot, 10000)) << p.stdoutText();
  for (const std::string& w : c.widgets) {
    EXPECT_TRUE(X11Session::widgetBox(p, w)) << c.screen << ": " << w << "\n" << p.stdoutText();
  }
}

const std::vector<ScreenCase> kScreens = {
    {"login",
     {"tamlo-login-email", "tamlo-login-password", "tamlo-login-submit", "tamlo-login-forgot",
      "tamlo-login-register"}},
    {"register",
     {"tamlo-register-name", "tamlo-register-email", "tamlo-register-password", "tamlo-register-confirm",
      "tamlo-register-submit"}},
    {"verify-email", {"tamlo-verify-email-resend", "tamlo-verify-email-back"}},
    {"forgot-password", {"tamlo-forgot-email", "tamlo-forgot-submit"}},
    {"reset-password", {"tamlo-reset-password", "tamlo-reset-confirm", "tamlo-reset-submit"}},
    {"2fa-verify", {"tamlo-2fa-verify-code", "tamlo-2fa-verify-confirm", "tamlo-2fa-verify-signout"}},
};

INSTANTIATE_TEST_SUITE_P(LightAndDark, AuthScreens,
                         ::testing::Combine(::testing::ValuesIn(kScreens),
                                            ::testing::Values("light", "dark")),
                         [](const auto& info) {
                           std::string name = std::get<0>(info.param).screen + "_" + std::get<1>(info.param);
                           for (char& ch : name) {
                             if (ch == '-') ch = '_';
                           }
                           return name;
                         });

}  // namespace
