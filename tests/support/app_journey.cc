/*
 * Helpers for end-to-end journeys against the built app. Plain HTTP calls to the backend through
 * libsoup create confirmed accounts and read rows and mails; other helpers read and seed the app's
 * SQLite preference store in a data folder. JourneyApp starts the app under X11 with a probe
 * module that prints widget places, focus and slide state to a stdout file. It polls that file
 * with waitFor to find widgets, waits for them to come to rest, then clicks, types, scrolls and
 * drags with xdotool. forget records the file's current length so later reads can skip reports
 * from before an action.
 */
#include "support/app_journey.h"

#include <glib.h>
#include <libsoup/soup.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <thread>

#include <nlohmann/json.hpp>

#include "app/local_tree_scan.h"
#include "platform/preference_store.h"
#include "settings/settings_service.h"

namespace tamlo::testing {

namespace {

// Blocks the calling thread, so no main loop runs during the pause.
void pauseMs(int ms) {
  std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

}  // namespace

// Asks the backend's test outbox for mails to this address, authenticated with the service key.
// Only the last mail is used, and the first verify link in its text is returned. A body that is
// not a non-empty JSON array, or a mail with no link, gives nullopt.
std::optional<std::string> mailedLink(const std::string& to) {
  const HttpAnswer r =
      standIn("GET", "/_test/outbox?to=" + to, {}, {{"apikey", envText("TAMLO_BACKEND_SERVICE_KEY")}});
  const auto mails = nlohmann::json::parse(r.body, nullptr, false);
  if (!mails.is_array() || mails.empty()) return std::nullopt;
  const std::string text = mails.back().value("text", "");
  std::smatch m;
  if (!std::regex_search(text, m, std::regex(R"(http\S+/auth/v1/verify\?\S+)"))) return std::nullopt;
  return m.str();
}

// Polls every 100 ms, then checks once more after the loop, so a timeout of 0 still checks once.
// With 250, checks run at about 0, 100, 200 and 300 ms.
bool waitFor(const std::function<bool()>& done, int timeoutMs) {
  for (int waited = 0; waited < timeoutMs; waited += 100) {
    if (done()) return true;
    pauseMs(100);
  }
  return done();
}

// An unset variable gives an empty string.
std::string envText(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

// Uses a new session per call with a 30 s timeout. A path starting with "http" is used as-is (the
// mailed link); any other path is appended to the backend URL. Caller headers replace same-named
// ones, so a given apikey overrides the anon key. Redirects are not followed, so a Location header
// is returned. A URL that libsoup rejects returns the default answer.
HttpAnswer standIn(const std::string& method, const std::string& path, const std::string& body,
                   const std::vector<std::pair<std::string, std::string>>& headers, const char* contentType) {
  SoupSession* session = soup_session_new_with_options("timeout", 30, nullptr);
  const std::string url = path.rfind("http", 0) == 0 ? path : envText("TAMLO_BACKEND_URL") + path;
  SoupMessage* msg = soup_message_new(method.c_str(), url.c_str());
  HttpAnswer out;
  if (msg) {
    soup_message_add_flags(msg, SOUP_MESSAGE_NO_REDIRECT);
    auto* h = soup_message_get_request_headers(msg);
    soup_message_headers_append(h, "apikey", envText("TAMLO_BACKEND_ANON_KEY").c_str());
    for (const auto& [k, v] : headers) soup_message_headers_replace(h, k.c_str(), v.c_str());
    if (!body.empty()) {
      GBytes* bytes = g_bytes_new(body.data(), body.size());
      soup_message_set_request_body_from_bytes(msg, contentType, bytes);
      g_bytes_unref(bytes);
    }
    // A failed send leaves the body empty; the status is still read from the message.
    if (GBytes* answer = soup_session_send_and_read(session, msg, nullptr, nullptr)) {
      gsize size = 0;
      const auto* data = static_cast<const char*>(g_bytes_get_data(answer, &size));
      out.body.assign(data ? data : "", size);
      g_bytes_unref(answer);
    }
    out.status = static_cast<int>(soup_message_get_status(msg));
    const char* loc = soup_message_headers_get_one(soup_message_get_response_headers(msg), "Location");
    out.location = loc ? loc : "";
    g_object_unref(msg);
  }
  g_object_unref(session);
  return out;
}

// The address is made unique from the current time and a random number. Signs up, waits up to 10 s
// for the confirmation mail, follows its link, then signs in with the password. No mail, or an
// answer without a user, gives nullopt.
std::optional<Account> confirmedAccount(const std::string& tag) {
  Account a;
  a.email =
      tag + "-" + std::to_string(g_get_real_time()) + "-" + std::to_string(g_random_int()) + "@example.test";
  a.password = "correct horse 1";
  const std::string credentials = nlohmann::json{{"email", a.email}, {"password", a.password}}.dump();
  standIn("POST", "/auth/v1/signup", credentials);
  std::optional<std::string> link;
  if (!waitFor([&] { return (link = mailedLink(a.email)).has_value(); }, 10000)) return std::nullopt;
  standIn("GET", *link);
  const auto j = nlohmann::json::parse(
      standIn("POST", "/auth/v1/token?grant_type=password", credentials).body, nullptr, false);
  if (!j.is_object() || !j.contains("user")) return std::nullopt;
  a.userId = j["user"].value("id", "");
  a.token = j.value("access_token", "");
  return a;
}

// Parsing is done without exceptions, so an unreadable body yields a discarded JSON value that
// callers reject through their type checks.
nlohmann::json asUser(const Account& account, const std::string& path) {
  return nlohmann::json::parse(standIn("GET", path, {}, {{"Authorization", "Bearer " + account.token}}).body,
                               nullptr, false);
}

// nullopt unless exactly one row has that title.
std::optional<std::string> taskId(const Account& account, const std::string& title) {
  const auto rows = asUser(account, "/rest/v1/todos?select=id&text=eq." + title);
  if (!rows.is_array() || rows.size() != 1) return std::nullopt;
  return rows[0].value("id", "");
}

// Anything but an array, such as an error object, counts as 0 rows.
size_t attachmentRows(const Account& account, const std::string& taskId) {
  const auto rows = asUser(account, "/rest/v1/task_attachments?select=id&task_id=eq." + taskId);
  return rows.is_array() ? rows.size() : 0;
}

namespace {

// Depth-first in child order. Lists are never returned but are searched, so the first task with
// the title anywhere in the tree wins.
TodoNodePtr findByTitle(const TodoNodePtr& node, const std::string& title) {
  for (const auto& c : node->children) {
    if (!c->isList && c->text == title) return c;
    if (auto found = findByTitle(c, title)) return found;
  }
  return nullptr;
}

}  // namespace

// Reads the tree stored for this user's id in the data folder. No stored text or an undecodable
// tree gives nullptr.
TodoNodePtr storedTask(const std::string& dir, const Account& account, const std::string& title) {
  const auto text = platform::openSqlitePreferenceStore(dir)->getString(userTreeKey(account.userId));
  const auto root = text ? decodeTreeDocument(*text) : nullptr;
  return root ? findByTitle(root, title) : nullptr;
}

// Seeds locale and theme before the app first opens the folder, so it starts with them.
std::string freshDataDir(X11Session& x, const std::string& tag, const std::string& locale,
                         const std::string& theme) {
  const std::string dir = x.tempPath(tag);
  std::filesystem::create_directories(dir);
  auto store = platform::openSqlitePreferenceStore(dir);
  store->setString(settings_keys::kLocale, locale);
  store->setString(settings_keys::kThemeMode, theme);
  return dir;
}

void storeLocalTree(const std::string& dir, const TodoNode& root) {
  platform::openSqlitePreferenceStore(dir)->setString(kSignedOutTreeKey, encodeTreeDocument(root));
}

TodoNodePtr storedLocalTree(const std::string& dir) {
  const auto text = platform::openSqlitePreferenceStore(dir)->getString(kSignedOutTreeKey);
  return text ? decodeTreeDocument(*text) : nullptr;
}

// The app's stdout goes to out_, the file that box, probeLook and focused read. The window id is
// empty if no window of the process appears within 20 s.
JourneyApp::JourneyApp(X11Session& x, const std::string& dataDir, const std::string& tag, const EnvList& env,
                       const std::vector<std::string>& args)
    : x_(x), out_(x.tempPath(tag + "-stdout.txt")) {
  // The caller's entries come first: the first one of a name wins.
  EnvList full = env;
  full.insert(full.end(), {{"TAMLO_DATA_DIR", dataDir},
                           {"GTK_MODULES", x.binaryDir() + "/lib/libtamlo_gtk_geometry_probe.so"},
                           {"TAMLO_BACKEND_URL", envText("TAMLO_BACKEND_URL")},
                           {"TAMLO_BACKEND_ANON_KEY", envText("TAMLO_BACKEND_ANON_KEY")}});
  std::vector<std::string> argv{x.binaryDir() + "/bin/velkanstrom-tamlo"};
  argv.insert(argv.end(), args.begin(), args.end());
  process_.emplace(spawnProcess(argv, full, x.tempPath(tag + "-stderr.txt"), out_));
  window_ = x.waitForWindowOfPid(process_->pid(), 20000).value_or("");
}

// Terminates without waiting; quit also waits up to 10 s for the exit.
JourneyApp::~JourneyApp() {
  process_->terminate();
}

void JourneyApp::quit() {
  process_->terminate();
  process_->waitExit(10000);
}

void JourneyApp::killNine() {
  ::kill(process_->pid(), SIGKILL);
  process_->waitExit(10000);
}

// Rereads the whole file on each poll. The last matching line wins, so the newest place counts.
// With sinceMark, lines before mark_ are skipped. A line such as "[screens] widget foo 10 20 30
// 40" gives x 10, y 20, w 30, h 40, and lines with fewer than four numbers are ignored.
std::optional<WidgetBox> JourneyApp::box(const std::string& name, int timeoutMs, bool sinceMark) {
  std::optional<WidgetBox> found;
  waitFor(
      [&] {
        std::ifstream in(out_);
        std::string line;
        const std::string prefix = "[screens] widget " + name + " ";
        for (size_t n = 0; std::getline(in, line); ++n) {
          if ((sinceMark && n < mark_) || line.rfind(prefix, 0) != 0) continue;
          std::istringstream fields(line.substr(prefix.size()));
          WidgetBox b;
          if (fields >> b.x >> b.y >> b.w >> b.h) found = b;
        }
        return found.has_value();
      },
      timeoutMs);
  return found;
}

// The slide state comes from every line, including those before fromLine, since it tells the app's
// current state. Only widget and gone lines from fromLine on set or clear the box.
ProbeLook probeLook(const std::string& stdoutPath, const std::string& name, size_t fromLine) {
  const std::string shown = "[screens] widget " + name + " ";
  const std::string left = "[screens] gone " + name;
  std::ifstream in(stdoutPath);
  ProbeLook seen;
  size_t n = 0;
  for (std::string line; std::getline(in, line); ++n) {
    if (line == "[screens] sliding" || line == "[screens] still") {
      seen.sliding = line == "[screens] sliding";
    } else if (n < fromLine) {
      continue;
    } else if (line.rfind(shown, 0) == 0) {
      std::istringstream fields(line.substr(shown.size()));
      WidgetBox b;
      if (fields >> b.x >> b.y >> b.w >> b.h) seen.box = b;
    } else if (line == left) {
      seen.box.reset();
    }
  }
  return seen;
}

bool JourneyApp::gone(const std::string& name, int timeoutMs) {
  return waitFor([&] { return !look(name).box; }, timeoutMs);
}

std::optional<WidgetBox> JourneyApp::restingBox(const std::string& name) {
  // Sheets and pages slide in: wait until the widget has come to rest. Only
  // the first look waits for it to show: each round of the loop waiting as
  // long again kept a widget that never came waiting for many minutes.
  if (!box(name, 8000, false)) return std::nullopt;
  // With 200 ms pauses, five equal rounds take about a second, after which a slide reported
  // anywhere no longer holds the tap back.
  std::optional<WidgetBox> b;
  int stillRounds = 0;
  const bool resting = waitFor(
      [&] {
        const Look before = look(name);
        pauseMs(200);
        const Look now = look(name);
        b = now.box;
        // A widget is first reported at 1x1, before it has its place. A page
        // whose slide stalls for a frame longer than the pause looks still,
        // so a slide anywhere holds the tap back, but only for a second: a
        // slide is 220 ms, and another stack's slides do not move this one.
        const bool same = before.box && b && before.box->x == b->x && before.box->y == b->y &&
                          before.box->w == b->w && b->w > 1;
        stillRounds = same ? stillRounds + 1 : 0;
        return same && ((!before.sliding && !now.sliding) || stillRounds >= 5);
      },
      8000);
  return resting ? b : std::nullopt;
}

bool JourneyApp::click(const std::string& name) {
  const auto b = restingBox(name);
  if (!b) return false;
  x_.clickIn(window_, *b);
  return true;
}

bool JourneyApp::type(const std::string& name, const std::string& text) {
  if (!click(name)) return false;
  typeText(text);
  return true;
}

// xdotool type sends keys to the focused window, so the app window is focused first. There are 15
// ms between keys.
void JourneyApp::typeText(const std::string& text) {
  focusWindow(window_);
  runCommand({"xdotool", "type", "--delay", "15", text});
}

void JourneyApp::keys(const std::vector<std::string>& combos) {
  focusWindow(window_);
  std::vector<std::string> argv{"xdotool", "key", "--delay", "60"};
  argv.insert(argv.end(), combos.begin(), combos.end());
  runCommand(argv);
}

// Presses at (x, y) and moves in ten steps of integer division: dx 100 moves 10, 20, up to 100
// pixels, 20 ms apart, then releases.
void JourneyApp::drag(int x, int y, int dx, int dy) {
  std::vector<std::string> argv{"xdotool",         "mousemove", "--window", window_,     std::to_string(x),
                                std::to_string(y), "sleep",     "0.05",     "mousedown", "1"};
  for (int i = 1; i <= 10; ++i) {
    argv.insert(argv.end(), {"sleep", "0.02", "mousemove", "--window", window_,
                             std::to_string(x + dx * i / 10), std::to_string(y + dy * i / 10)});
  }
  argv.insert(argv.end(), {"sleep", "0.05", "mouseup", "1"});
  runCommand(argv);
}

// Waits up to 10 s for a window of the process, other than the main one, whose window type is a
// dialog. Ctrl+L opens its location field and the path is typed there, with an optional
// screenshot. Gives up after five Returns that each leave the dialog open for 2 s.
bool answerFileDialog(X11Session& x, pid_t pid, const std::string& mainWindow, const std::string& path,
                      const std::string& shot) {
  std::string dialog;
  const bool shown = waitFor(
      [&] {
        // Tooltips and popovers are windows of the app too: only a dialog counts.
        for (const auto& id : x.visibleWindowsOfPid(pid))
          if (id != mainWindow &&
              runCommand({"xprop", "-id", id, "_NET_WM_WINDOW_TYPE"}).second.find("DIALOG") !=
                  std::string::npos)
            dialog = id;
        return !dialog.empty();
      },
      10000);
  if (!shown) return false;
  focusWindow(dialog);
  runCommand({"xdotool", "key", "ctrl+l"});
  runCommand({"xdotool", "type", "--delay", "10", path});
  if (!shot.empty()) x.screenshot(x.screenshotPath(shot), dialog);
  // The location field may still be completing the typed path and swallow
  // a Return: press it again while the dialog stays.
  for (int turn = 0; turn < 5; ++turn) {
    runCommand({"xdotool", "key", "--window", dialog, "Return"});
    if (waitFor(
            [&] {
              const auto ids = x.visibleWindowsOfPid(pid);
              return std::find(ids.begin(), ids.end(), dialog) == ids.end();
            },
            2000))
      return true;
  }
  return false;
}

bool JourneyApp::chooseFile(const std::string& path) {
  return answerFileDialog(x_, process_->pid(), window_, path);
}

void JourneyApp::shot(const std::string& name) {
  x_.screenshot(x_.screenshotPath(name), window_);
}

// mark_ becomes the number of lines written so far, so reads with sinceMark only see reports that
// come after this call.
void JourneyApp::forget() {
  std::ifstream in(out_);
  std::string line;
  for (mark_ = 0; std::getline(in, line);) ++mark_;
}

bool JourneyApp::signIn(const Account& account) {
  // Ctrl+, sent before the new window takes keys is lost: openAccount presses
  // again. Under load a click on the sign-in button was lost too (in two of
  // six runs): it is clicked again while the button is still on screen.
  const auto openForm = [&] {
    return waitFor(
        [&] {
          // The button is still reported on screen, so the earlier click was lost: forget and
          // click again.
          if (!gone("tamlo-account-sign-in", 0)) {
            forget();
            if (!click("tamlo-account-sign-in")) return false;
          }
          return box("tamlo-login-email", 4000).has_value();
        },
        20000);
  };
  // Steps run in order and stop at the first failure, which names the missing part in the message.
  const char* missing = !openAccount("tamlo-account-sign-in")             ? "account page"
                        : !openForm()                                     ? "sign-in form"
                        : !type("tamlo-login-email", account.email)       ? "address field"
                        : !type("tamlo-login-password", account.password) ? "password field"
                                                                          : nullptr;
  if (missing) {
    std::fprintf(stderr, "[journey] no sign-in form: the %s did not come\n", missing);
    return false;
  }
  forget();
  if (!click("tamlo-login-submit")) return false;
  // A signed-in user is taken back to the list; taps wait until it is there.
  if (box("tamlo-list-title", 20000) && settled("tamlo-list-title")) return true;
  std::fprintf(stderr, "[journey] no list after signing in\n");
  return false;
}

// Presses Ctrl+comma again every round until the account page shows within 5 s, for up to 20 s. It
// then waits up to 15 s for the expected widget.
bool JourneyApp::openAccount(const std::string& expected) {
  // The first presses after a start may come before the list takes keys;
  // once the page shows, no more: a second page would cover the list later.
  const bool shown = waitFor(
      [&] {
        forget();
        keys({"ctrl+comma"});
        return box("tamlo-account-page", 5000).has_value();
      },
      20000);
  return shown && box(expected, 15000).has_value();
}

}  // namespace tamlo::testing

namespace tamlo::testing {

bool JourneyApp::openTask(const std::string& title) {
  forget();
  return click("tamlo-row-title-" + title) && box("tamlo-detail-note-0").has_value();
}

bool JourneyApp::saveAndClose() {
  forget();
  return click("tamlo-detail-save") && box("tamlo-list-title").has_value();
}

}  // namespace tamlo::testing

namespace tamlo::testing {

// If the widget lies below or above the window, scrolls three wheel clicks at the window's centre
// (button 5 down, 4 up). It then waits up to 2 s for a new y before looking again. Gives up after
// 30 turns or when the widget is not there.
bool JourneyApp::clickScrolled(const std::string& name) {
  const auto [width, height] = x_.windowGeometry(window_);
  for (int turn = 0; turn < 30; ++turn) {
    const auto b = restingBox(name);
    if (!b) return false;
    const bool below = b->y + b->h > height, above = b->y < 0;
    if (!below && !above) {
      x_.clickIn(window_, *b);
      return true;
    }
    runCommand({"xdotool", "mousemove", "--window", window_, std::to_string(width / 2),
                std::to_string(height / 2), "click", "--repeat", "3", below ? "5" : "4"});
    // The probe reports the new place once the page has moved.
    waitFor(
        [&] {
          const auto now = box(name, 0, false);
          return now && now->y != b->y;
        },
        2000);
  }
  return false;
}

void JourneyApp::raise() {
  runCommand({"xdotool", "windowraise", window_});
  focusWindow(window_);
}

}  // namespace tamlo::testing

namespace tamlo::testing {

// Only the last focus line counts; substr(16) drops the 16-character "[screens] focus " prefix.
bool JourneyApp::focused(const std::string& name, int timeoutMs) {
  return waitFor(
      [&] {
        std::ifstream in(out_);
        std::string last;
        for (std::string line; std::getline(in, line);) {
          if (line.rfind("[screens] focus ", 0) == 0) last = line.substr(16);
        }
        return last == name;
      },
      timeoutMs);
}

// Rest means the same x and y 250 ms apart, x not negative, and no slide reported, within 10 s.
bool JourneyApp::settled(const std::string& name) {
  // Only the first look waits for the widget to show: a round that waited
  // as long again made a widget that never came hang the journey for minutes.
  const bool rested = box(name, 8000) && waitFor(
                                             [&] {
                                               const auto before = box(name, 0);
                                               pauseMs(250);
                                               const auto now = box(name, 0);
                                               return before && now && before->x == now->x &&
                                                      before->y == now->y && now->x >= 0 &&
                                                      !look(name).sliding;
                                             },
                                             10000);
  if (!rested) std::fprintf(stderr, "[journey] %s did not show and come to rest\n", name.c_str());
  return rested;
}

// Tab before Return marks the line as a list. Success is the new row's title being reported.
bool JourneyApp::addLine(const std::string& text, bool asList) {
  // The entry closes after each line it adds: a box reported before that is no entry.
  if (gone("tamlo-add-entry", 0) && !click("tamlo-list-add")) return false;
  if (!settled("tamlo-add-entry") || !click("tamlo-add-entry")) return false;
  typeText(text);
  if (asList) keys({"Tab"});
  keys({"Return"});
  return box("tamlo-row-title-" + text).has_value();
}

bool JourneyApp::openList(const std::string& title) {
  forget();
  return click("tamlo-row-" + title) && settled("tamlo-list-title");
}

}  // namespace tamlo::testing
