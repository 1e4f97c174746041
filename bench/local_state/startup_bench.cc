// Start-up as a user feels it: the real launcher from exec to the first frame
// of the list (the moment the window turns opaque), and its peak memory at
// that moment, for trees of several sizes in one run, runs interleaved.
//   startup_bench LAUNCHER [RUNS] [SIZE...]   (needs DISPLAY; RUNS 0: only seed)
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <glib.h>
#include <glib/gstdio.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/preference_store.h"
#include "support/tree_fixture.h"
#include "tree/todo_node.h"

namespace {

using Clock = std::chrono::steady_clock;

struct Sample {
  double ms = 0;
  double peakMiB = 0;
  double settledMiB = 0;  // 5 s later: the tree loads after the first frame
};

std::string makeTemp(const char* pattern) {
  char* made = g_dir_make_tmp(pattern, nullptr);
  std::string dir = made;
  g_free(made);
  return dir;
}

// A data folder holding the signed-out tree of n tasks (none for 0: a fresh folder).
std::string seedTemplate(size_t n, size_t& docBytes) {
  const std::string dir = makeTemp("tamlo-startup-seed-XXXXXX");
  docBytes = 0;
  if (n == 0) return dir;
  std::string text = tamlo::encodeTreeDocument(*tamlo::testing::makeRealisticTree(n, 11));
  docBytes = text.size();
  tamlo::platform::openSqlitePreferenceStore(dir)->setString("quarn.root.v3", text);
  return dir;
}

void copyFolder(const std::string& from, const std::string& to) {
  std::string cmd = "cp -a '" + from + "/.' '" + to + "/'";
  if (std::system(cmd.c_str()) != 0) std::fprintf(stderr, "copy failed: %s\n", cmd.c_str());
}

std::optional<long> windowPid(Display* dpy, Window w) {
  static Atom pidAtom = XInternAtom(dpy, "_NET_WM_PID", False);
  Atom type;
  int format;
  unsigned long count, after;
  unsigned char* data = nullptr;
  if (XGetWindowProperty(dpy, w, pidAtom, 0, 1, False, XA_CARDINAL, &type, &format, &count, &after, &data) !=
          Success ||
      !data || count == 0) {
    if (data) XFree(data);
    return std::nullopt;
  }
  long pid = static_cast<long>(*reinterpret_cast<unsigned long*>(data));
  XFree(data);
  return pid;
}

double peakMiB(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("VmHWM:", 0) == 0) return std::stod(line.substr(6)) / 1024.0;
  }
  return 0;
}

// The window drops its opacity property when the launcher makes it opaque
// after the first painted frame.
std::optional<Sample> runOnce(Display* dpy, const std::string& launcher, const std::string& seed) {
  const std::string home = makeTemp("tamlo-startup-run-XXXXXX");
  const std::string data = home + "/data";
  g_mkdir_with_parents(data.c_str(), 0700);
  copyFolder(seed, data);
  XSelectInput(dpy, DefaultRootWindow(dpy), SubstructureNotifyMask);
  XSync(dpy, False);
  const Atom opacity = XInternAtom(dpy, "_NET_WM_WINDOW_OPACITY", False);
  const auto start = Clock::now();
  pid_t pid = fork();
  if (pid == 0) {
    setenv("TAMLO_DATA_DIR", data.c_str(), 1);
    setenv("HOME", home.c_str(), 1);
    setenv("XDG_DATA_HOME", (home + "/share").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (home + "/config").c_str(), 1);
    setenv("XDG_CACHE_HOME", (home + "/cache").c_str(), 1);
    unsetenv("DBUS_SESSION_BUS_ADDRESS");
    execl(launcher.c_str(), launcher.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  std::optional<Sample> result;
  while (!result && Clock::now() - start < std::chrono::seconds(30)) {
    XEvent ev;
    if (!XPending(dpy)) {
      if (waitpid(pid, nullptr, WNOHANG) == pid) break;
      usleep(200);
      continue;
    }
    XNextEvent(dpy, &ev);
    if (ev.type == CreateNotify) {
      XSelectInput(dpy, ev.xcreatewindow.window, PropertyChangeMask);
    } else if (ev.type == PropertyNotify && ev.xproperty.atom == opacity &&
               ev.xproperty.state == PropertyDelete && windowPid(dpy, ev.xproperty.window) == pid) {
      Sample s;
      s.ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
      s.peakMiB = peakMiB(pid);
      result = s;
    }
  }
  if (result) {
    usleep(5000 * 1000);
    result->settledMiB = peakMiB(pid);
  }
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
  std::system(("rm -rf '" + home + "'").c_str());
  return result;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s LAUNCHER [RUNS] [SIZE...]\n", argv[0]);
    return 2;
  }
  const std::string launcher = argv[1];
  const int runs = argc > 2 ? std::atoi(argv[2]) : 7;
  std::vector<size_t> sizes;
  for (int i = 3; i < argc; ++i) sizes.push_back(static_cast<size_t>(std::atol(argv[i])));
  if (sizes.empty()) sizes = {0, 1771, 10000, 100000};
  Display* dpy = XOpenDisplay(nullptr);
  if (!dpy) {
    std::fprintf(stderr, "no X display\n");
    return 2;
  }
  std::map<size_t, std::string> seeds;
  std::map<size_t, size_t> docBytes;
  for (size_t n : sizes) seeds[n] = seedTemplate(n, docBytes[n]);
  if (runs == 0) {  // only seed, and keep the folders to look at
    for (auto& [n, dir] : seeds) std::printf("%zu %s\n", n, dir.c_str());
    return 0;
  }
  std::map<size_t, std::vector<double>> ms, mib, settled;
  for (int r = 0; r < runs; ++r) {
    for (size_t n : sizes) {
      auto s = runOnce(dpy, launcher, seeds[n]);
      if (!s) {
        std::fprintf(stderr, "no first frame for %zu tasks\n", n);
        return 1;
      }
      ms[n].push_back(s->ms);
      mib[n].push_back(s->peakMiB);
      settled[n].push_back(s->settledMiB);
    }
  }
  const double baseMs = median(ms[sizes.front()]);
  const double baseMiB = median(settled[sizes.front()]);
  std::printf(
      "| tasks | document | first frame (median of %d) | vs. first | peak at first frame | peak 5 s later |"
      " per task above first |\n",
      runs);
  std::printf("|---|---|---|---|---|---|---|\n");
  for (size_t n : sizes) {
    const double m = median(ms[n]), f = median(mib[n]), p = median(settled[n]);
    const std::string perTask =
        n ? std::to_string(static_cast<int>((p - baseMiB) * 1024 * 1024 / static_cast<double>(n))) + " B"
          : "–";
    std::printf("| %zu | %.1f MB | %.0f ms | %.2f× | %.0f MiB | %.0f MiB | %s |\n", n,
                static_cast<double>(docBytes[n]) / 1e6, m, m / baseMs, f, p, perTask.c_str());
  }
  for (auto& [n, dir] : seeds) std::system(("rm -rf '" + dir + "'").c_str());
  XCloseDisplay(dpy);
  return 0;
}
