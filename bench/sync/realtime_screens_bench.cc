// A change made on one device until another device's screen shows it: two
// real app processes signed into one account against the stand-in named by
// the TAMLO_BACKEND_* variables, side by side on one X display. Device A adds
// tasks through its window (the "+" key, the title, Return); device B is not
// touched. The frame probe in both apps prints when a painted frame first
// shows a row; an edit's time runs from the Return sent to A until B's frame
// that shows the new row; beside it, A's own frame and the moment a realtime
// socket of the bench's own (the account's third listener) hears of the row,
// which splits the time into A's save and push with the stand-in's notice,
// and B's quiet period, pull and paint. Edits are spaced so that each
// arrives at B on its own.
//   realtime_screens_bench [EDITS] [WARMUP] [OUT.tsv]
// Needs DISPLAY, TAMLO_TEST_BINARY_DIR (the build) and a stand-in; see
// bench/sync/run_realtime_screens.sh.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "server/realtime/realtime_client.h"
#include "support/app_journey.h"

namespace {

using namespace tamlo::testing;

int64_t monotonicUs() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return int64_t(ts.tv_sec) * 1000000 + ts.tv_nsec / 1000;
}

// Reads an app's standard output as it grows, for the frame probe's lines.
class FrameLines {
 public:
  explicit FrameLines(std::string path) : path_(std::move(path)) {}
  // The time of the first frame that showed the widget, once one has.
  std::optional<int64_t> shown(const std::string& name) {
    std::ifstream in(path_);
    in.seekg(static_cast<std::streamoff>(offset_));
    const std::string prefix = "[frame] shown " + name + " ";
    std::string line;
    while (std::getline(in, line)) {
      if (in.eof()) break;  // a line still being written: read it again next time
      offset_ += line.size() + 1;
      if (line.rfind(prefix, 0) == 0) return std::stoll(line.substr(prefix.size()));
    }
    return std::nullopt;
  }

 private:
  std::string path_;
  size_t offset_ = 0;
};

std::optional<int64_t> waitShown(FrameLines& lines, const std::string& name, int timeoutMs) {
  const int64_t until = monotonicUs() + int64_t(timeoutMs) * 1000;
  while (monotonicUs() < until) {
    if (auto t = lines.shown(name)) return t;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return lines.shown(name);
}

// Presses and releases a key through XTest; the time it was sent.
int64_t pressKey(Display* dpy, KeySym sym) {
  const KeyCode code = XKeysymToKeycode(dpy, sym);
  const int64_t sent = monotonicUs();
  XTestFakeKeyEvent(dpy, code, True, CurrentTime);
  XTestFakeKeyEvent(dpy, code, False, CurrentTime);
  XSync(dpy, False);
  return sent;
}

double percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  const size_t i = std::min(v.size() - 1, static_cast<size_t>(p * double(v.size() - 1) + 0.5));
  return v[i];
}

struct Edit {
  std::string title;
  double localMs = -1, toldMs = -1, remoteMs = -1;
};

// Joins the account's task rows as the app's own channel does.
bool listen(tamlo::server::testing::RealtimeClient& client, const Account& account) {
  const nlohmann::json changes = nlohmann::json::array({{{"event", "*"},
                                                         {"schema", "public"},
                                                         {"table", "todos"},
                                                         {"filter", "user_id=eq." + account.userId}}});
  return client.connect(envText("TAMLO_BACKEND_URL"), envText("TAMLO_BACKEND_ANON_KEY")) &&
         client.join("realtime:screens-bench", changes, account.token).has_value();
}

// When the bench's socket heard of the row with that title (monotonic us).
std::optional<int64_t> told(tamlo::server::testing::RealtimeClient& client, const std::string& title) {
  gint64 arrived = 0;
  const auto change = client.take(
      [&](const nlohmann::json& f) {
        return f.value("event", "") == "postgres_changes" &&
               f["payload"]["data"]["record"].value("text", "") == title;
      },
      5000, &arrived);
  return change ? std::optional<int64_t>(arrived) : std::nullopt;
}

}  // namespace

int main(int argc, char** argv) {
  const int edits = argc > 1 ? std::atoi(argv[1]) : 100;
  const int warmup = argc > 2 ? std::atoi(argv[2]) : 3;
  const std::string outPath = argc > 3 ? argv[3] : "";
  X11Session x;
  if (!x.available() || envText("TAMLO_BACKEND_URL").empty()) {
    std::fprintf(stderr, "needs DISPLAY and a stand-in (TAMLO_BACKEND_URL)\n");
    return 2;
  }
  Display* dpy = XOpenDisplay(nullptr);
  if (!dpy) return 2;
  const std::string lib = x.binaryDir() + "/lib/";
  const EnvList env{
      {"GTK_MODULES", lib + "libtamlo_gtk_geometry_probe.so:" + lib + "libtamlo_frame_probe.so"}};
  const auto account = confirmedAccount("screens");
  if (!account) {
    std::fprintf(stderr, "no account\n");
    return 1;
  }
  JourneyApp a(x, freshDataDir(x, "device-a"), "device-a", env);
  if (!a.ok() || !a.signIn(*account)) {
    std::fprintf(stderr, "device A did not sign in\n%s", a.errors().c_str());
    return 1;
  }
  JourneyApp b(x, freshDataDir(x, "device-b"), "device-b", env);
  if (!b.ok()) return 1;
  runCommand({"xdotool", "windowmove", "--sync", b.window(), "800", "0"});
  if (!b.signIn(*account)) {
    std::fprintf(stderr, "device B did not sign in\n%s", b.errors().c_str());
    return 1;
  }
  tamlo::server::testing::RealtimeClient observer;
  if (!listen(observer, *account)) {
    std::fprintf(stderr, "the bench's realtime socket could not join\n");
    return 1;
  }
  FrameLines onA(x.tempPath("device-a-stdout.txt")), onB(x.tempPath("device-b-stdout.txt"));
  a.raise();

  std::vector<Edit> done;
  int lost = 0;
  for (int i = 0; i < warmup + edits; ++i) {
    Edit e;
    char title[32];
    std::snprintf(title, sizeof title, "Change%03d", i);
    e.title = title;
    const std::string name = "tamlo-row-title-" + e.title;
    // The socket's heartbeat, as the app's own: without one the stand-in
    // drops a quiet socket within a minute.
    observer.send({{"topic", "phoenix"},
                   {"event", "heartbeat"},
                   {"payload", nlohmann::json::object()},
                   {"ref", "hb-" + std::to_string(i)}});
    focusWindow(a.window());
    pressKey(dpy, XK_KP_Add);
    if (!a.focused("tamlo-add-entry", 5000)) {
      std::fprintf(stderr, "edit %d: the add field did not take the keys\n", i);
      ++lost;
      continue;
    }
    a.typeText(e.title);
    const int64_t sent = pressKey(dpy, XK_Return);
    if (auto t = told(observer, e.title)) e.toldMs = double(*t - sent) / 1000.0;
    if (auto t = waitShown(onA, name, 5000)) e.localMs = double(*t - sent) / 1000.0;
    if (auto t = waitShown(onB, name, 10000)) e.remoteMs = double(*t - sent) / 1000.0;
    std::fprintf(stderr, "%s%s own screen %.1f ms, stand-in told %.1f ms, other device %.1f ms\n",
                 i < warmup ? "(warm-up) " : "", e.title.c_str(), e.localMs, e.toldMs, e.remoteMs);
    if (e.remoteMs < 0) ++lost;
    if (i >= warmup) done.push_back(e);
    // A pause as between a user's edits; it also lets B's quiet period end.
    std::this_thread::sleep_for(std::chrono::milliseconds(300 + (i * 37) % 400));
  }
  XCloseDisplay(dpy);

  std::vector<double> remote, local, toldMs, after;
  for (const auto& e : done) {
    if (e.remoteMs >= 0) remote.push_back(e.remoteMs);
    if (e.localMs >= 0) local.push_back(e.localMs);
    if (e.toldMs >= 0) toldMs.push_back(e.toldMs);
    if (e.toldMs >= 0 && e.remoteMs >= 0) after.push_back(e.remoteMs - e.toldMs);
  }
  if (!outPath.empty()) {
    std::ofstream out(outPath);
    out << "title\town_screen_ms\tstand_in_told_ms\tother_device_ms\n";
    for (const auto& e : done)
      out << e.title << '\t' << e.localMs << '\t' << e.toldMs << '\t' << e.remoteMs << '\n';
  }
  const auto within = std::count_if(remote.begin(), remote.end(), [](double v) { return v <= 1000; });
  std::printf(
      "edits %zu (lost %d), on the other device: median %.0f ms, p90 %.0f, p99 %.0f, max %.0f; "
      "%ld within 1 s\n",
      done.size(), lost, percentile(remote, 0.5), percentile(remote, 0.9), percentile(remote, 0.99),
      percentile(remote, 1.0), long(within));
  auto line = [](const char* what, const std::vector<double>& v) {
    std::printf("%s: median %.1f ms, p90 %.1f, p99 %.1f, max %.1f\n", what, percentile(v, 0.5),
                percentile(v, 0.9), percentile(v, 0.99), percentile(v, 1.0));
  };
  line("own screen", local);
  line("the stand-in's notice heard", toldMs);
  line("from the notice to the other screen", after);
  return lost == 0 ? 0 : 1;
}
