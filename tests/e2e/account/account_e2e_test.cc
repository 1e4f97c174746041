// Journeys through the real app against the stand-in, with X input: a new
// user opens the account page signed out, registers, follows the mailed
// link, sets up two-factor, signs out and signs in with a code; a user who
// forgot the password replaces it through the mailed link; a signed-in user
// with a picture saves a signature, withdraws a connected app and makes an
// API key, uses and revokes it; theme and language outlive a restart and
// reach a second device.
#include <gtest/gtest.h>
#include <gtkmm.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>

#include <nlohmann/json.hpp>

#include "platform/preference_store.h"
#include "settings/settings_service.h"
#include "support/app_journey.h"
#include "support/gtk_ready.h"
#include "support/x11_session.h"

namespace {

using tamlo::testing::focusWindow;
using tamlo::testing::ProbeLook;
using tamlo::testing::probeLook;
using tamlo::testing::Process;
using tamlo::testing::runCommand;
using tamlo::testing::WidgetBox;
using tamlo::testing::X11Session;

constexpr const char* kPassword = "correct horse 1";
constexpr const char* kNewPassword = "battery staple 2";

using Http = tamlo::testing::HttpAnswer;
using tamlo::testing::mailedLink;
using tamlo::testing::waitFor;

std::string env(const char* name) {
  return tamlo::testing::envText(name);
}

// Full addresses as the stand-in gives them (mailed links) or built by rest().
Http http(const std::string& method, const std::string& url, const std::string& body = {},
          const std::vector<std::pair<std::string, std::string>>& headers = {},
          const char* contentType = "application/json") {
  return tamlo::testing::standIn(method, url, body, headers, contentType);
}

std::string rest(const std::string& path) {
  return env("TAMLO_BACKEND_URL") + path;
}

std::string base32Decode(const std::string& text) {
  std::string out;
  unsigned buffer = 0;
  int bits = 0;
  for (char c : text) {
    int v = c >= 'A' && c <= 'Z' ? c - 'A' : c >= '2' && c <= '7' ? c - '2' + 26 : -1;
    if (v < 0) continue;
    buffer = (buffer << 5) | static_cast<unsigned>(v);
    bits += 5;
    if (bits >= 8) {
      out.push_back(static_cast<char>((buffer >> (bits - 8)) & 0xff));
      bits -= 8;
    }
  }
  return out;
}

constexpr int64_t kTotpStepSeconds = 30;

int64_t totpStepNow() {
  return static_cast<int64_t>(time(nullptr)) / kTotpStepSeconds;
}

// The six digits of one 30-second step.
std::string totpCode(const std::string& secret, int64_t step) {
  const std::string key = base32Decode(secret);
  uint64_t counter = static_cast<uint64_t>(step);
  unsigned char msg[8];
  for (int i = 7; i >= 0; --i, counter >>= 8) msg[i] = static_cast<unsigned char>(counter & 0xff);
  unsigned char mac[EVP_MAX_MD_SIZE];
  unsigned len = 0;
  HMAC(EVP_sha1(), key.data(), static_cast<int>(key.size()), msg, sizeof msg, mac, &len);
  const int offset = mac[len - 1] & 0x0f;
  const uint32_t code =
      ((mac[offset] & 0x7f) << 24) | (mac[offset + 1] << 16) | (mac[offset + 2] << 8) | mac[offset + 3];
  std::string digits = std::to_string(code % 1000000);
  return std::string(6 - digits.size(), '0') + digits;
}

// A step with time left to type and send its code: near a step's end the
// next one is waited for, so the server sees the code inside its own step.
int64_t freshTotpStep() {
  waitFor([] { return time(nullptr) % kTotpStepSeconds < kTotpStepSeconds - 6; }, 8000);
  return totpStepNow();
}

bool looksLikeTotpSecret(const std::string& text) {
  return text.size() >= 16 && std::all_of(text.begin(), text.end(), [](char c) {
           return (c >= 'A' && c <= 'Z') || (c >= '2' && c <= '7') || c == '=';
         });
}

// What the app put on the clipboard, read as another client of the display.
std::string clipboardText() {
  if (!tamlo::testing::gtkReady()) return {};
  return Gtk::Clipboard::get()->wait_for_text();
}

// The app under test with the geometry probe; widget boxes come from its stdout.
class App {
 public:
  App(X11Session& x, const std::string& dir, const std::string& tag,
      const std::vector<std::string>& args = {})
      : x_(x), out_(x.tempPath(tag + "-stdout.txt")) {
    std::vector<std::string> argv{x.binaryDir() + "/bin/velkanstrom-tamlo"};
    argv.insert(argv.end(), args.begin(), args.end());
    process_.emplace(
        tamlo::testing::spawnProcess(argv,
                                     {{"TAMLO_DATA_DIR", dir},
                                      {"GTK_MODULES", x.binaryDir() + "/lib/libtamlo_gtk_geometry_probe.so"},
                                      {"TAMLO_BACKEND_URL", env("TAMLO_BACKEND_URL")},
                                      {"TAMLO_BACKEND_ANON_KEY", env("TAMLO_BACKEND_ANON_KEY")}},
                                     x.tempPath(tag + "-stderr.txt"), out_));
    window_ = x.waitForWindowOfPid(process_->pid(), 20000).value_or("");
  }
  ~App() { process_->terminate(); }
  bool ok() const { return !window_.empty(); }
  const std::string& window() const { return window_; }
  std::string errors() const {
    std::ifstream in(out_);
    std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return process_->stderrText() + "\n--- stdout\n" + all;
  }

  // The probe's last word on a widget; sinceMark: only what was reported
  // after the last forget() shows it.
  ProbeLook look(const std::string& name, bool sinceMark) const {
    return probeLook(out_, name, sinceMark ? mark_ : 0);
  }
  std::optional<WidgetBox> latest(const std::string& name, bool sinceMark) const {
    return look(name, sinceMark).box;
  }
  // Waits for the widget to be reported.
  std::optional<WidgetBox> box(const std::string& name, int timeoutMs = 8000, bool sinceMark = true) {
    std::optional<WidgetBox> found;
    waitFor([&] { return (found = latest(name, sinceMark)).has_value(); }, timeoutMs);
    return found;
  }
  // Waits until the widget's place has stopped changing (pages slide in,
  // columns grow as their data arrives), so a click lands where it is.
  std::optional<WidgetBox> settledBox(const std::string& name, bool sinceMark, int timeoutMs = 8000) {
    std::optional<WidgetBox> seen, settled;
    int64_t seenAt = 0;
    waitFor(
        [&] {
          const ProbeLook now = look(name, sinceMark);
          const auto& b = now.box;
          const int64_t nowMs = g_get_monotonic_time() / 1000;
          // A widget is first reported at 1x1, before it has its place.
          if (!b || b->w <= 1) {
            seen.reset();
            return false;
          }
          if (!seen || b->x != seen->x || b->y != seen->y || b->w != seen->w || b->h != seen->h) {
            seen = b;
            seenAt = nowMs;
            return false;
          }
          // Under load a sliding page's reports can stall for longer than
          // the pause: a slide holds the click back, but only for 1.5 s (a
          // slide of another stack does not move this widget).
          const int64_t still = nowMs - seenAt;
          if (still < 300 || (now.sliding && still < 1500)) return false;
          settled = b;
          return true;
        },
        timeoutMs);
    return settled;
  }
  // Scrolls with the wheel until the widget lies inside the window.
  std::optional<WidgetBox> visibleBox(const std::string& name, bool sinceMark = false) {
    const auto [width, height] = x_.windowGeometry(window_);
    for (int i = 0; i < 30; ++i) {
      auto b = settledBox(name, sinceMark);
      if (!b) return std::nullopt;
      // Beside the window: on a page that is not in place.
      if (b->x + b->w <= 0 || b->x >= width) return std::nullopt;
      const bool below = b->y + b->h > height, above = b->y < 0;
      if (!below && !above) return b;
      runCommand({"xdotool", "mousemove", "--window", window_, std::to_string(width / 2),
                  std::to_string(height / 2), "click", "--repeat", "3", below ? "5" : "4"});
    }
    return std::nullopt;
  }
  // fresh: only a widget shown after the last forget() (a dialog's button
  // keeps its name from one dialog to the next).
  bool click(const std::string& name, bool fresh = false) {
    auto b = visibleBox(name, fresh);
    std::fprintf(stderr, "[journey] click %s %s\n", name.c_str(),
                 b ? (std::to_string(b->x) + "," + std::to_string(b->y) + " " + std::to_string(b->w) + "x" +
                      std::to_string(b->h))
                         .c_str()
                   : "not found");
    if (!b) return false;
    x_.clickIn(window_, *b);
    return true;
  }
  // A widget of a window of its own (a held dialog over the main window).
  bool clickInDialog(const std::string& name) {
    auto b = settledBox(name, false);
    std::optional<std::string> dialog;
    waitFor(
        [&] {
          for (const auto& w : x_.visibleWindowsOfPid(process_->pid()))
            if (w != window_) dialog = w;
          return dialog.has_value();
        },
        5000);
    std::fprintf(stderr, "[journey] click %s in %s\n", name.c_str(), dialog ? dialog->c_str() : "no dialog");
    if (!b || !dialog) return false;
    x_.clickIn(*dialog, *b);
    return true;
  }
  // X delivers the click before the keys, so the field has the focus first.
  bool type(const std::string& name, const std::string& text) {
    if (!click(name)) return false;
    runCommand({"xdotool", "type", "--delay", "10", text});
    return true;
  }
  void keys(const std::vector<std::string>& combos) {
    focusWindow(window_);
    std::vector<std::string> argv{"xdotool", "key"};
    argv.insert(argv.end(), combos.begin(), combos.end());
    runCommand(argv);
  }
  // Ctrl+, until an account page in place shows the expected widget. A page
  // opened just before a sign-in completes closes itself; the first presses
  // may come before the list screen takes keys.
  // 40 s of the clock: waitFor counts only its own pauses, and each round
  // here waits up to 4 s more, which let a page that never settled run
  // into the test's time limit with nothing said.
  bool openAccount(const std::string& expected) {
    const int width = x_.windowGeometry(window_).first;
    const int64_t deadline = g_get_monotonic_time() / 1000 + 40000;
    while (g_get_monotonic_time() / 1000 < deadline) {
      forget();
      std::fprintf(stderr, "[journey] Ctrl+, for %s\n", expected.c_str());
      keys({"ctrl+comma"});
      // Not only what came after this press: a page a former press opened
      // and still busy then takes no new one (its gone widgets read as none).
      const auto b = settledBox(expected, false, 3000);
      if (!b || b->x < 0 || b->x >= width) continue;
      const auto page = settledBox("tamlo-account-page", false, 1000);
      if (page && page->x == 0) return true;
    }
    std::fprintf(stderr, "[journey] no account page with %s in place\n", expected.c_str());
    return false;
  }
  bool chooseFile(const std::string& path, const std::string& shot = {}) {
    return tamlo::testing::answerFileDialog(x_, process_->pid(), window_, path, shot);
  }
  void shot(const std::string& name) { x_.screenshot(x_.screenshotPath(name), window_); }
  // The app's other window (a dialog over the main one), if one shows.
  std::optional<std::string> dialogWindow() const {
    for (const auto& w : x_.visibleWindowsOfPid(process_->pid()))
      if (w != window_) return w;
    return std::nullopt;
  }
  void shotDialog(const std::string& name) {
    if (const auto d = dialogWindow()) x_.screenshot(x_.screenshotPath(name), *d);
  }
  // Looks only at what is reported from now on: widgets shown afresh.
  void forget() {
    std::ifstream in(out_);
    std::string line;
    for (mark_ = 0; std::getline(in, line);) ++mark_;
  }

 private:
  X11Session& x_;
  std::string out_;
  std::optional<Process> process_;
  std::string window_;
  size_t mark_ = 0;
};

std::string freshEmail() {
  return "e2e-" + std::to_string(g_get_real_time()) + "@example.test";
}

// From the signed-out account page: signs in with the password and the
// second factor's code of a step after lastStep, the next at the earliest
// (the server allows one step of drift), so no code is used twice.
void signInWithCode(App& app, const std::string& email, const std::string& password,
                    const std::string& secret, int64_t lastStep, const std::string& shot) {
  EXPECT_TRUE(app.click("tamlo-account-sign-in")) << app.errors();
  EXPECT_TRUE(app.type("tamlo-login-email", email));
  EXPECT_TRUE(app.type("tamlo-login-password", password));
  app.forget();
  EXPECT_TRUE(app.click("tamlo-login-submit"));
  EXPECT_TRUE(app.settledBox("tamlo-2fa-verify-code", true)) << app.errors();
  app.shot(shot);
  const int64_t step = std::max(freshTotpStep(), lastStep + 1);
  EXPECT_TRUE(app.type("tamlo-2fa-verify-code", totpCode(secret, step)));
  EXPECT_TRUE(app.click("tamlo-2fa-verify-confirm"));
  EXPECT_TRUE(app.openAccount("tamlo-account-sign-out")) << "not signed in with the code\n" << app.errors();
}

TEST(AccountE2e, NewUserRegistersFollowsTheLinkAndSignsInWithASecondFactor) {
  X11Session x;
  if (!x.available()) GTEST_SKIP() << "no X display";
  if (env("TAMLO_BACKEND_URL").empty()) GTEST_SKIP() << "no stand-in";
  const std::string dir = freshDataDir(x, "journey-new-user");
  const std::string email = freshEmail();
  std::optional<std::string> link;
  {
    App app(x, dir, "journey-1");
    ASSERT_TRUE(app.ok()) << app.errors();
    ASSERT_TRUE(app.openAccount("tamlo-account-register")) << app.errors();
    ASSERT_TRUE(app.box("tamlo-account-benefits"));
    app.shot("journey-1-account-signed-out.png");
    ASSERT_TRUE(app.click("tamlo-account-register"));
    ASSERT_TRUE(app.type("tamlo-register-name", "Ann"));
    ASSERT_TRUE(app.type("tamlo-register-email", email));
    ASSERT_TRUE(app.type("tamlo-register-password", kPassword));
    ASSERT_TRUE(app.type("tamlo-register-confirm", kPassword));
    ASSERT_TRUE(app.click("tamlo-register-submit"));
    ASSERT_TRUE(waitFor([&] { return (link = mailedLink(email)).has_value(); }, 10000)) << app.errors();
    ASSERT_TRUE(app.settledBox("tamlo-verify-email-resend", false));
    app.shot("journey-2-verify-email.png");
  }
  // The mail's link leads back into the app, which signs in.
  const Http verified = http("GET", *link);
  ASSERT_EQ(verified.location.rfind("velkanstrom-tamlo://callback?state=", 0), 0u) << verified.location;
  App app(x, dir, "journey-2", {verified.location});
  ASSERT_TRUE(app.ok()) << app.errors();
  // Under load the link's sign-in can finish after the page has opened and
  // take the user back to the list: the page is then opened once more.
  bool setupShown = false;
  for (int attempt = 0; attempt < 3 && !setupShown; ++attempt) {
    ASSERT_TRUE(app.openAccount("tamlo-account-2fa-action")) << "not signed in by the link\n" << app.errors();
    if (attempt == 0) app.shot("journey-3-account-signed-in.png");
    setupShown = app.click("tamlo-account-2fa-action") && app.box("tamlo-2fa-setup-qr", 8000);
  }
  ASSERT_TRUE(setupShown) << app.errors();
  ASSERT_TRUE(app.settledBox("tamlo-2fa-setup-qr", false)) << app.errors();
  app.shot("journey-4-2fa-setup-qr.png");
  ASSERT_TRUE(app.click("tamlo-2fa-setup-secret"));
  std::string secret;
  ASSERT_TRUE(waitFor([&] { return looksLikeTotpSecret(secret = clipboardText()); }, 5000)) << secret;
  const int64_t setupStep = freshTotpStep();
  ASSERT_TRUE(app.type("tamlo-2fa-setup-code", totpCode(secret, setupStep)));
  app.forget();
  ASSERT_TRUE(app.click("tamlo-2fa-setup-enable"));
  ASSERT_TRUE(app.click("tamlo-2fa-setup-done", true)) << app.errors();
  ASSERT_TRUE(app.settledBox("tamlo-account-2fa-action", true)) << app.errors();
  app.shot("journey-5-2fa-active.png");
  ASSERT_TRUE(app.click("tamlo-account-sign-out")) << app.errors();

  // Signing in again asks for the code.
  ASSERT_TRUE(app.openAccount("tamlo-account-sign-in")) << app.errors();
  signInWithCode(app, email, kPassword, secret, setupStep, "journey-6-2fa-verify.png");
  app.shot("journey-7-signed-in-with-code.png");
  EXPECT_EQ(app.errors().find(secret), std::string::npos);
  EXPECT_EQ(app.errors().find(kPassword), std::string::npos);
}

// Brightness of the window's pixel at (x, y) in a screenshot, 0 to 765.
int brightnessAt(const std::string& png, int x, int y) {
  clipboardText();  // GTK is up
  auto pixbuf = Gdk::Pixbuf::create_from_file(png);
  const guint8* p = pixbuf->get_pixels() + y * pixbuf->get_rowstride() + x * pixbuf->get_n_channels();
  return p[0] + p[1] + p[2];
}

std::string storedSetting(const std::string& dir, const char* key) {
  return tamlo::platform::openSqlitePreferenceStore(dir)->getString(key).value_or("");
}

// A confirmed account; answers its id and access token.
std::pair<std::string, std::string> confirmedAccount(const std::string& email) {
  http("POST", rest("/auth/v1/signup"), nlohmann::json{{"email", email}, {"password", kPassword}}.dump());
  std::optional<std::string> link;
  waitFor([&] { return (link = mailedLink(email)).has_value(); }, 10000);
  if (link) http("GET", *link);
  const Http r = http("POST", rest("/auth/v1/token?grant_type=password"),
                      nlohmann::json{{"email", email}, {"password", kPassword}}.dump());
  const auto j = nlohmann::json::parse(r.body, nullptr, false);
  if (!j.is_object() || !j.contains("user")) return {};
  return {j["user"].value("id", ""), j.value("access_token", "")};
}

nlohmann::json asUser(const std::string& token, const std::string& path) {
  const Http r = http("GET", rest(path), {}, {{"Authorization", "Bearer " + token}});
  return nlohmann::json::parse(r.body, nullptr, false);
}

int apiListsStatus(const std::string& key) {
  return http("POST", rest("/rest/v1/rpc/api_lists"), nlohmann::json{{"p_key", key}}.dump()).status;
}

// A small red picture stored as the account's avatar, the way the app stores one.
void storeAvatar(const std::string& userId, const std::string& token) {
  clipboardText();  // GTK is up
  auto pixbuf = Gdk::Pixbuf::create(Gdk::COLORSPACE_RGB, false, 8, 32, 32);
  pixbuf->fill(0xd02020ff);
  gchar* buffer = nullptr;
  gsize size = 0;
  pixbuf->save_to_buffer(buffer, size, "png");
  const std::string png(buffer, size);
  g_free(buffer);
  const std::string path = userId + "/avatar/1.png";
  const std::vector<std::pair<std::string, std::string>> auth{{"Authorization", "Bearer " + token}};
  http("POST", rest("/storage/v1/object/attachments/" + path), png, auth, "image/png");
  http("PATCH", rest("/rest/v1/profiles?id=eq." + userId),
       nlohmann::json{{"avatar_path", path},
                      {"avatar_url", rest("/storage/v1/object/public/attachments/" + path)}}
           .dump(),
       auth);
}

bool hasGrant(const std::string& token, const std::string& clientId) {
  const auto grants = asUser(token, "/auth/v1/user/oauth/grants");
  if (!grants.is_array()) return true;
  return std::any_of(grants.begin(), grants.end(), [&](const nlohmann::json& g) {
    return g.is_object() && g.contains("client") && g["client"].is_object() &&
           g["client"].value("id", "") == clientId;
  });
}

// Signs in through the account page's form; true once the page shows the
// signed-in body.
bool signIn(App& app, const std::string& email, const std::string& password = kPassword) {
  if (!app.openAccount("tamlo-account-sign-in") || !app.click("tamlo-account-sign-in", true)) return false;
  if (!app.type("tamlo-login-email", email) || !app.type("tamlo-login-password", password)) return false;
  return app.click("tamlo-login-submit") && app.openAccount("tamlo-account-sign-out");
}

// The window's brightness at a spot of the page background; the screenshot
// stays as name.
int pageBrightness(X11Session& x, App& app, const std::string& name) {
  const std::string png = x.screenshotPath(name);
  x.screenshot(png, app.window());
  return brightnessAt(png, 4, 200);
}

bool profileHas(const std::string& token, const std::string& userId, const char* column,
                const std::string& value) {
  const auto p = asUser(token, std::string("/rest/v1/profiles?select=") + column + "&id=eq." + userId);
  return p.is_array() && p.size() == 1 && p[0][column].is_string() &&
         p[0][column].get<std::string>().find(value) != std::string::npos;
}

TEST(AccountE2e, SignedInUserSetsASignatureKeysAndApps) {
  X11Session x;
  if (!x.available()) GTEST_SKIP() << "no X display";
  if (env("TAMLO_BACKEND_URL").empty()) GTEST_SKIP() << "no stand-in";
  const std::string email = freshEmail();
  const auto [userId, token] = confirmedAccount(email);
  ASSERT_FALSE(token.empty());
  const std::string clientId = "c-" + userId.substr(0, 8);
  http(
      "POST", rest("/_test/oauth-grants"),
      nlohmann::json{{"user_id", userId}, {"client_id", clientId}, {"client_name", "Notes assistant"}}.dump(),
      {{"apikey", env("TAMLO_BACKEND_SERVICE_KEY")}});
  ASSERT_TRUE(hasGrant(token, clientId));
  storeAvatar(userId, token);
  const std::string dir = freshDataDir(x, "journey-settings");
  App app(x, dir, "settings");
  ASSERT_TRUE(app.ok()) << app.errors();
  ASSERT_TRUE(signIn(app, email)) << "not signed in\n" << app.errors();
  // The stored picture shows, not only a placeholder.
  EXPECT_TRUE(app.settledBox("tamlo-account-avatar-picture", false)) << app.errors();
  app.shot("settings-1-signed-in.png");

  // Signature: typed, saved, stored on the profile.
  ASSERT_TRUE(app.type("tamlo-account-signature", "Best, Ann"));
  ASSERT_TRUE(app.click("tamlo-account-signature-save")) << app.errors();
  EXPECT_TRUE(waitFor([&] { return profileHas(token, userId, "mail_signature", "Best, Ann"); }, 10000));
  app.shot("settings-4-signature.png");

  // A connected app: withdrawn on its page, gone at the stand-in.
  ASSERT_TRUE(app.click("tamlo-account-connected-apps"));
  ASSERT_TRUE(app.settledBox("tamlo-connected-app-" + clientId, false)) << app.errors();
  app.shot("settings-5-connected-apps.png");
  app.forget();
  ASSERT_TRUE(app.click("tamlo-connected-app-revoke"));
  ASSERT_TRUE(app.click("tamlo-dialog-confirm", true));
  EXPECT_TRUE(waitFor([&] { return !hasGrant(token, clientId); }, 10000));
  ASSERT_TRUE(app.click("tamlo-connected-apps-page-back"));

  // An API key: made, copied from its one view, used, revoked, refused.
  ASSERT_TRUE(app.click("tamlo-account-api-keys"));
  ASSERT_TRUE(app.click("tamlo-api-keys-create"));
  ASSERT_TRUE(app.type("tamlo-api-keys-name", "e2e script"));
  app.forget();
  ASSERT_TRUE(app.click("tamlo-api-keys-create-action"));
  ASSERT_TRUE(app.settledBox("tamlo-api-keys-secret-value", true)) << app.errors();
  app.shot("settings-6-new-key.png");
  ASSERT_TRUE(app.clickInDialog("tamlo-api-keys-copy"));
  std::string secret;
  ASSERT_TRUE(waitFor([&] { return (secret = clipboardText()).rfind("tamlo_", 0) == 0; }, 5000)) << secret;
  EXPECT_EQ(apiListsStatus(secret), 200);
  ASSERT_TRUE(app.clickInDialog("tamlo-api-keys-saved"));
  ASSERT_TRUE(app.click("tamlo-api-key-revoke"));
  ASSERT_TRUE(app.click("tamlo-dialog-confirm"));
  EXPECT_TRUE(waitFor([&] { return apiListsStatus(secret) == 401; }, 10000));
  app.shot("settings-7-key-revoked.png");
  EXPECT_EQ(app.errors().find(secret), std::string::npos);
}

TEST(AccountE2e, ThemeAndLanguageHoldAfterARestartAndReachASecondDevice) {
  X11Session x;
  if (!x.available()) GTEST_SKIP() << "no X display";
  if (env("TAMLO_BACKEND_URL").empty()) GTEST_SKIP() << "no stand-in";
  const std::string email = freshEmail();
  const auto [userId, token] = confirmedAccount(email);
  ASSERT_FALSE(token.empty());
  const std::string dir = freshDataDir(x, "journey-theme");
  int light = 0;
  {
    App app(x, dir, "theme-1");
    ASSERT_TRUE(app.ok()) << app.errors();
    ASSERT_TRUE(signIn(app, email)) << "not signed in\n" << app.errors();
    ASSERT_TRUE(app.settledBox("tamlo-account-theme", false));
    light = pageBrightness(x, app, "settings-1-light.png");

    // Theme: the whole window turns dark at once and the profile learns it.
    ASSERT_TRUE(app.click("tamlo-account-theme"));
    ASSERT_TRUE(app.click("tamlo-account-theme-dark"));
    EXPECT_TRUE(waitFor([&] { return pageBrightness(x, app, "settings-2-dark.png") + 150 < light; }, 5000));
    EXPECT_EQ(storedSetting(dir, tamlo::settings_keys::kThemeMode), "dark");

    // Language: German everywhere, kept locally and on the profile.
    ASSERT_TRUE(app.click("tamlo-account-language"));
    ASSERT_TRUE(app.click("tamlo-account-language-de"));
    EXPECT_TRUE(waitFor([&] { return storedSetting(dir, tamlo::settings_keys::kLocale) == "de"; }, 5000));
    EXPECT_TRUE(waitFor(
        [&] {
          return profileHas(token, userId, "settings_locale", "de") &&
                 profileHas(token, userId, "settings_theme_mode", "dark");
        },
        10000));
    ASSERT_TRUE(app.settledBox("tamlo-account-language", false));
    app.shot("settings-3-german.png");
  }

  // A restart keeps both: the window opens dark and in German. (Without a
  // keyring here the session is not kept, so the page opens signed out.)
  {
    App app(x, dir, "theme-2");
    ASSERT_TRUE(app.ok()) << app.errors();
    ASSERT_TRUE(app.openAccount("tamlo-account-language")) << app.errors();
    EXPECT_LT(pageBrightness(x, app, "settings-8-restarted.png") + 150, light);
    EXPECT_EQ(storedSetting(dir, tamlo::settings_keys::kThemeMode), "dark");
    EXPECT_EQ(storedSetting(dir, tamlo::settings_keys::kLocale), "de");
  }

  // A second device, still light and English, takes both from the profile
  // when the same account signs in there.
  const std::string second = freshDataDir(x, "journey-theme-second");
  App app(x, second, "theme-3");
  ASSERT_TRUE(app.ok()) << app.errors();
  ASSERT_TRUE(signIn(app, email)) << "not signed in\n" << app.errors();
  EXPECT_TRUE(waitFor(
      [&] {
        return storedSetting(second, tamlo::settings_keys::kThemeMode) == "dark" &&
               storedSetting(second, tamlo::settings_keys::kLocale) == "de";
      },
      10000))
      << app.errors();
  EXPECT_TRUE(
      waitFor([&] { return pageBrightness(x, app, "settings-9-second-device.png") + 150 < light; }, 5000));
}

TEST(AccountE2e, ForgottenPasswordIsReplacedThroughTheMailedLink) {
  X11Session x;
  if (!x.available()) GTEST_SKIP() << "no X display";
  if (env("TAMLO_BACKEND_URL").empty()) GTEST_SKIP() << "no stand-in";
  const std::string email = freshEmail();
  ASSERT_FALSE(confirmedAccount(email).second.empty());
  const std::optional<std::string> confirmation = mailedLink(email);
  const std::string dir = freshDataDir(x, "journey-reset");
  std::optional<std::string> resetLink;
  {
    App app(x, dir, "reset-1");
    ASSERT_TRUE(app.ok()) << app.errors();
    ASSERT_TRUE(app.openAccount("tamlo-account-sign-in")) << app.errors();
    ASSERT_TRUE(app.click("tamlo-account-sign-in", true)) << app.errors();
    ASSERT_TRUE(app.click("tamlo-login-forgot"));
    ASSERT_TRUE(app.type("tamlo-forgot-email", email));
    app.forget();
    ASSERT_TRUE(app.click("tamlo-forgot-submit"));
    ASSERT_TRUE(app.settledBox("tamlo-forgot-back", true)) << app.errors();
    app.shot("reset-1-link-sent.png");
    ASSERT_TRUE(waitFor([&] { return (resetLink = mailedLink(email)) && resetLink != confirmation; }, 10000))
        << app.errors();
  }
  // The mail's link opens the new-password page; saving ends the recovery
  // session, and the new password signs in.
  const Http recovery = http("GET", *resetLink);
  ASSERT_EQ(recovery.location.rfind("velkanstrom-tamlo://callback?state=", 0), 0u) << recovery.location;
  ASSERT_NE(recovery.location.find("type=recovery"), std::string::npos) << recovery.location;
  App app(x, dir, "reset-2", {recovery.location});
  ASSERT_TRUE(app.ok()) << app.errors();
  ASSERT_TRUE(app.settledBox("tamlo-reset-password", false)) << app.errors();
  app.shot("reset-2-new-password.png");
  ASSERT_TRUE(app.type("tamlo-reset-password", kNewPassword));
  ASSERT_TRUE(app.type("tamlo-reset-confirm", kNewPassword));
  ASSERT_TRUE(app.click("tamlo-reset-submit"));
  ASSERT_TRUE(signIn(app, email, kNewPassword)) << "not signed in with the new password\n" << app.errors();
  app.shot("reset-3-signed-in.png");
  EXPECT_EQ(app.errors().find(kNewPassword), std::string::npos);
  EXPECT_EQ(app.errors().find(recovery.location.substr(recovery.location.find('#') + 1)), std::string::npos);
}

}  // namespace

namespace {

void seedAccount(const std::string& userId, const std::string& token) {
  const std::vector<std::pair<std::string, std::string>> auth{{"Authorization", "Bearer " + token}};
  http("POST", rest("/rest/v1/todos"),
       nlohmann::json::array(
           {{{"user_id", userId}, {"id", "l1"}, {"parent_id", "root"}, {"text", "Garden"}, {"is_list", true}},
            {{"user_id", userId}, {"id", "t1"}, {"parent_id", "l1"}, {"text", "Plant roses"}}})
           .dump(),
       auth);
  http(
      "POST", rest("/rest/v1/todo_notes"),
      nlohmann::json::array({{{"user_id", userId}, {"id", "n1"}, {"todo_id", "t1"}, {"content", "red ones"}}})
          .dump(),
      auth);
  const std::string path = userId + "/t1/0001_plan.txt";
  http("POST", rest("/storage/v1/object/attachments/" + path), "the plan", auth, "text/plain");
  http("POST", rest("/rest/v1/task_attachments"),
       nlohmann::json{{"user_id", userId},
                      {"task_id", "t1"},
                      {"storage_path", path},
                      {"file_name", "plan.txt"},
                      {"file_size", 8}}
           .dump(),
       auth);
}

// What the stand-in holds of a user, seen with the service key (past any
// row rules), so that it still answers once the user is gone.
nlohmann::json asService(const std::string& path) {
  const std::string key = env("TAMLO_BACKEND_SERVICE_KEY");
  const Http r = http("GET", rest(path), {}, {{"apikey", key}, {"Authorization", "Bearer " + key}});
  return nlohmann::json::parse(r.body, nullptr, false);
}

size_t serviceRows(const std::string& table, const std::string& column, const std::string& userId) {
  const auto rows = asService("/rest/v1/" + table + "?select=*&" + column + "=eq." + userId);
  return rows.is_array() ? rows.size() : 0;
}

int storedFileStatus(const std::string& path) {
  const std::string key = env("TAMLO_BACKEND_SERVICE_KEY");
  return http("GET", rest("/storage/v1/object/attachments/" + path), {},
              {{"apikey", key}, {"Authorization", "Bearer " + key}})
      .status;
}

}  // namespace

// Export from the account page: the ready dialog's link, copied, downloads
// an archive that holds the account's rows and its file, and the address
// appears in no log. The archive, chosen in the import dialog of a second
// account, brings the same list, note and file there; that account, deleted
// from its page, leaves nothing on the stand-in.
TEST(AccountE2e, ExportedArchiveRestoresIntoASecondAccountWhichIsThenDeleted) {
  X11Session x;
  if (!x.available()) GTEST_SKIP() << "no X display";
  if (env("TAMLO_BACKEND_URL").empty()) GTEST_SKIP() << "no stand-in";
  const std::string emailA = freshEmail();
  const auto [userA, tokenA] = confirmedAccount(emailA);
  ASSERT_FALSE(tokenA.empty());
  seedAccount(userA, tokenA);
  const std::string archive = x.tempPath("export.zip");
  {
    App app(x, freshDataDir(x, "journey-export-a"), "export-a");
    ASSERT_TRUE(app.ok()) << app.errors();
    ASSERT_TRUE(signIn(app, emailA)) << app.errors();
    ASSERT_TRUE(app.click("tamlo-account-export-data")) << app.errors();
    ASSERT_TRUE(app.settledBox("tamlo-export-copy", false, 20000)) << app.errors();
    app.shotDialog("data-1-export-ready.png");
    ASSERT_TRUE(app.clickInDialog("tamlo-export-copy"));
    std::string url;
    ASSERT_TRUE(waitFor([&] { return (url = clipboardText()).rfind("http", 0) == 0; }, 5000)) << url;
    const Http zip = http("GET", url);
    ASSERT_EQ(zip.status, 200);
    std::ofstream(archive, std::ios::binary) << zip.body;
    ASSERT_TRUE(app.clickInDialog("tamlo-data-dialog-button-0"));
    EXPECT_EQ(app.errors().find(url), std::string::npos) << "the address is never logged";
  }
  // The archive opens and holds the rows and the file.
  const std::string listing = runCommand({"unzip", "-l", archive}).second;
  EXPECT_NE(listing.find("data.json"), std::string::npos) << listing;
  EXPECT_NE(listing.find("attachments/t1/plan.txt"), std::string::npos) << listing;
  const auto data =
      nlohmann::json::parse(runCommand({"unzip", "-p", archive, "data.json"}).second, nullptr, false);
  ASSERT_TRUE(data.is_object());
  EXPECT_EQ(data["todos"].size(), 2u);
  EXPECT_EQ(data["todo_notes"].size(), 1u);
  EXPECT_EQ(data["task_attachments"][0]["exported_path"], "attachments/t1/plan.txt");
  EXPECT_EQ(runCommand({"unzip", "-p", archive, "attachments/t1/plan.txt"}).second, "the plan");

  if (::testing::Test::HasFailure()) return;

  // Into a second account, through its page's import dialog.
  const std::string emailB = freshEmail();
  const auto [userB, tokenB] = confirmedAccount(emailB);
  ASSERT_FALSE(tokenB.empty());
  App app(x, freshDataDir(x, "journey-import-b"), "import-b");
  ASSERT_TRUE(app.ok()) << app.errors();
  ASSERT_TRUE(signIn(app, emailB)) << app.errors();
  app.forget();
  ASSERT_TRUE(app.click("tamlo-account-import-data")) << app.errors();
  ASSERT_TRUE(app.chooseFile(archive, "data-2-import-file-dialog.png")) << "no file dialog\n" << app.errors();
  ASSERT_TRUE(app.settledBox("tamlo-data-dialog-button-0", true, 30000)) << app.errors();
  app.shotDialog("data-3-import-done.png");
  ASSERT_TRUE(app.clickInDialog("tamlo-data-dialog-button-0"));
  EXPECT_EQ(asUser(tokenB, "/rest/v1/todos?select=id").size(), 2u);
  EXPECT_EQ(asUser(tokenB, "/rest/v1/todo_notes?select=content")[0].value("content", ""), "red ones");
  const auto files = asUser(tokenB, "/rest/v1/task_attachments?select=storage_path,file_name");
  ASSERT_EQ(files.size(), 1u) << files.dump();
  EXPECT_EQ(files[0].value("file_name", ""), "plan.txt");
  const std::string fileB = files[0].value("storage_path", "");
  EXPECT_EQ(fileB.rfind(userB + "/", 0), 0u) << "the file is stored as B's: " << fileB;
  EXPECT_EQ(http("GET", rest("/storage/v1/object/attachments/" + fileB), {},
                 {{"Authorization", "Bearer " + tokenB}})
                .body,
            "the plan");

  // On the screen: the list, its task, the task's note and file.
  app.keys({"Escape"});
  ASSERT_TRUE(app.click("tamlo-row-Garden")) << "no imported list\n" << app.errors();
  ASSERT_TRUE(app.click("tamlo-row-title-Plant roses")) << app.errors();
  EXPECT_TRUE(app.box("tamlo-detail-note-0")) << app.errors();
  EXPECT_TRUE(app.box("tamlo-attach-row-0")) << app.errors();
  app.shot("data-4-imported-task.png");
  app.keys({"Escape"});

  // Deleted from its page: nothing of B stays on the stand-in. The same
  // look sees B's rows and file before, so an empty answer means gone.
  ASSERT_EQ(serviceRows("todos", "user_id", userB), 2u);
  ASSERT_EQ(storedFileStatus(fileB), 200);
  ASSERT_TRUE(app.openAccount("tamlo-account-delete")) << app.errors();
  // From here on only widgets shown afresh: the import's dialog had the
  // same button.
  app.forget();
  ASSERT_TRUE(app.click("tamlo-account-delete")) << app.errors();
  ASSERT_TRUE(app.click("tamlo-dialog-confirm", true)) << app.errors();
  // The password once more before anything goes.
  ASSERT_TRUE(app.clickInDialog("tamlo-delete-password")) << app.errors();
  runCommand({"xdotool", "type", "--delay", "10", kPassword});
  // The step's own buttons stay unsaid: only the answer's count.
  app.forget();
  runCommand({"xdotool", "key", "Return"});
  ASSERT_TRUE(app.settledBox("tamlo-data-dialog-button-0", true, 30000)) << app.errors();
  app.shotDialog("data-5-account-deleted.png");
  ASSERT_TRUE(app.clickInDialog("tamlo-data-dialog-button-0"));
  for (const char* table : {"todos", "todo_notes", "task_attachments"})
    EXPECT_EQ(serviceRows(table, "user_id", userB), 0u) << table;
  EXPECT_EQ(serviceRows("profiles", "id", userB), 0u);
  EXPECT_GE(storedFileStatus(fileB), 400);
  EXPECT_GE(http("POST", rest("/auth/v1/token?grant_type=password"),
                 nlohmann::json{{"email", emailB}, {"password", kPassword}}.dump())
                .status,
            400)
      << "B can no longer sign in";
  // A keeps everything.
  EXPECT_EQ(asUser(tokenA, "/rest/v1/todos?select=id").size(), 2u);
}
