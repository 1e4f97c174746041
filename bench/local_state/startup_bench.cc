// Start-up as a user feels it: the real launcher from exec to its first frame
// (the moment the window turns opaque) and to the list showing the tree's
// rows (the app's "[startup] the list shows its rows" line), and its peak
// memory then; then one edit typed into the window (a task added through the
// list's add row) and the peak once that edit's document is stored. Trees of
// several sizes in one run, runs interleaved.
//   startup_bench [--pause MS] LAUNCHER[,LAUNCHER...] [RUNS] [SIZE...]   (needs DISPLAY; RUNS 0: only seed)
// --pause: the edit is typed MS after the rows show, as a user reads first.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <fcntl.h>
#include <glib.h>
#include <glib/gstdio.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <ranges>
#include <string>
#include <vector>

#include "platform/preference_store.h"
#include "support/tree_fixture.h"
#include "tree/todo_node.h"

namespace {

using Clock = std::chrono::steady_clock;

struct Sample {
  double firstFrameMs = 0;
  double rowsMs = 0;
  double peakMiB = 0;  // when the rows are shown
  double savedMs = 0;  // from the edit's first key to its document in the store
  double savedPeakMiB = 0;
  double savedResidentMiB = 0;  // what the app holds then, the save's passing buffers aside
  // The same without pages of files (libraries, fonts): a software GL
  // driver's library becomes resident at a moment of its own.
  double savedAnonMiB = 0;
};

constexpr const char* kTreeKey = "quarn.root.v3";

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
  // Where the app's own saves keep it (a file beside the database); a row
  // holds it only for data of early versions.
  auto store = tamlo::platform::openSqlitePreferenceStore(dir);
  store->setPiecesInBackground(kTreeKey, {std::make_shared<const std::string>(std::move(text))}, nullptr);
  store->close();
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

double statusMiB(pid_t pid, const std::string& field) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind(field, 0) == 0) return std::stod(line.substr(field.size())) / 1024.0;
  }
  return 0;
}

double peakMiB(pid_t pid) {
  return statusMiB(pid, "VmHWM:");
}

double msSince(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// What the store holds under the tree's key: its type, its length, and the
// value itself when small (a large one is a file name or a blob that the
// seed wrote and the app's save replaces). Empty when there is no row yet.
std::string storedTreeMark(const std::string& data) {
  sqlite3* db = nullptr;
  std::string mark;
  const std::string file = data + "/preferences.sqlite3";
  if (sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
    sqlite3_busy_timeout(db, 1000);
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v2(db,
                           "SELECT type, length(value), iif(length(value) < 65536, value, NULL)"
                           " FROM preferences WHERE key = ?1",
                           -1, &stmt, nullptr) == SQLITE_OK) {
      sqlite3_bind_text(stmt, 1, kTreeKey, -1, SQLITE_STATIC);
      if (sqlite3_step(stmt) == SQLITE_ROW) {
        for (int c = 0; c < 3; ++c) {
          const auto* bytes = static_cast<const char*>(sqlite3_column_blob(stmt, c));
          mark.append(bytes ? std::string(bytes, static_cast<size_t>(sqlite3_column_bytes(stmt, c))) : "")
              .push_back('\0');
        }
      }
    }
    sqlite3_finalize(stmt);
  }
  sqlite3_close(db);
  return mark;
}

void tapKey(Display* dpy, KeySym sym) {
  const KeyCode code = XKeysymToKeycode(dpy, sym);
  XTestFakeKeyEvent(dpy, code, True, CurrentTime);
  XTestFakeKeyEvent(dpy, code, False, CurrentTime);
}

// Adds a task as a user would: the plus key opens the list's add row, a
// letter goes into it, Return adds it. The window gets the focus first:
// without a window manager nobody else gives it.
void openAddRowAndType(Display* dpy, Window window) {
  XWindowAttributes attrs;
  XGetWindowAttributes(dpy, window, &attrs);
  XWarpPointer(dpy, None, window, 0, 0, 0, 0, attrs.width / 2, attrs.height / 2);
  XSetInputFocus(dpy, window, RevertToParent, CurrentTime);
  XSync(dpy, False);
  tapKey(dpy, XK_KP_Add);
  XSync(dpy, False);
  usleep(300 * 1000);  // a user's pace: the row is open before the letter
  tapKey(dpy, XK_x);
  XSync(dpy, False);
}

// After the rows: one edit, then wait until its document is in the store
// (the row under the tree's key changes), and read the peak then.
// drain reads the app's output meanwhile, so that it never blocks on a full pipe.
bool editAndWaitForSave(Display* dpy, Window window, pid_t pid, const std::string& data,
                        const std::function<void()>& drain, Sample& s) {
  const std::string before = storedTreeMark(data);
  openAddRowAndType(dpy, window);
  // Timed from the Return that adds the task.
  const auto start = Clock::now();
  tapKey(dpy, XK_Return);
  XSync(dpy, False);
  while (Clock::now() - start < std::chrono::seconds(30)) {
    while (XPending(dpy)) {  // nothing to act on; keep the queue short
      XEvent ev;
      XNextEvent(dpy, &ev);
    }
    drain();
    if (waitpid(pid, nullptr, WNOHANG) == pid) return false;
    if (storedTreeMark(data) != before) {
      s.savedMs = msSince(start);
      s.savedPeakMiB = peakMiB(pid);
      s.savedResidentMiB = statusMiB(pid, "VmRSS:");
      s.savedAnonMiB = statusMiB(pid, "RssAnon:");
      return true;
    }
    usleep(5000);
  }
  return false;
}

// True once the app's standard error (read without blocking) has said that
// the list shows its rows.
bool rowsShown(int fd, std::string& seen) {
  char buf[4096];
  for (ssize_t n; (n = read(fd, buf, sizeof buf)) > 0;) seen.append(buf, static_cast<size_t>(n));
  return seen.find("[startup] the list shows its rows") != std::string::npos;
}

// The window drops its opacity property when the launcher makes it opaque
// after the first painted frame; the rows come with the tree, later.
std::optional<Sample> runOnce(Display* dpy, const std::string& launcher, const std::string& seed,
                              int pauseMs) {
  const std::string home = makeTemp("tamlo-startup-run-XXXXXX");
  const std::string data = home + "/data";
  g_mkdir_with_parents(data.c_str(), 0700);
  copyFolder(seed, data);
  XSelectInput(dpy, DefaultRootWindow(dpy), SubstructureNotifyMask);
  XSync(dpy, False);
  const Atom opacity = XInternAtom(dpy, "_NET_WM_WINDOW_OPACITY", False);
  int err[2];
  if (pipe(err) != 0) return std::nullopt;
  const auto start = Clock::now();
  pid_t pid = fork();
  if (pid == 0) {
    dup2(err[1], 2);
    close(err[0]);
    close(err[1]);
    setenv("TAMLO_DATA_DIR", data.c_str(), 1);
    setenv("HOME", home.c_str(), 1);
    setenv("XDG_DATA_HOME", (home + "/share").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (home + "/config").c_str(), 1);
    setenv("XDG_CACHE_HOME", (home + "/cache").c_str(), 1);
    unsetenv("DBUS_SESSION_BUS_ADDRESS");
    execl(launcher.c_str(), launcher.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  close(err[1]);
  fcntl(err[0], F_SETFL, O_NONBLOCK);
  std::string seen;
  Sample s;
  bool rows = false;
  Window window = None;
  while (!(rows && window != None) && Clock::now() - start < std::chrono::seconds(30)) {
    const bool shown = rowsShown(err[0], seen);  // read on, so that the app never blocks on the pipe
    if (!rows && shown) {
      s.rowsMs = msSince(start);
      s.peakMiB = peakMiB(pid);
      rows = true;
    }
    if (!XPending(dpy)) {
      if (waitpid(pid, nullptr, WNOHANG) == pid) break;
      usleep(200);
      continue;
    }
    XEvent ev;
    XNextEvent(dpy, &ev);
    if (ev.type == CreateNotify) {
      XSelectInput(dpy, ev.xcreatewindow.window, PropertyChangeMask);
    } else if (ev.type == PropertyNotify && ev.xproperty.atom == opacity &&
               ev.xproperty.state == PropertyDelete && windowPid(dpy, ev.xproperty.window) == pid) {
      s.firstFrameMs = msSince(start);
      window = ev.xproperty.window;
    }
  }
  bool done = rows && window != None;
  // A user's pause before the first edit, reading on so the app never blocks.
  const auto pauseFrom = Clock::now();
  while (done && Clock::now() - pauseFrom < std::chrono::milliseconds(pauseMs)) {
    rowsShown(err[0], seen);
    usleep(2000);
  }
  if (done && !editAndWaitForSave(
                  dpy, window, pid, data, [&] { rowsShown(err[0], seen); }, s)) {
    std::fprintf(stderr, "the edit's document was not stored\n");
    done = false;
  }
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
  close(err[0]);
  std::system(("rm -rf '" + home + "'").c_str());
  if (!done) std::fprintf(stderr, "%s", seen.c_str());
  return done ? std::optional<Sample>(s) : std::nullopt;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

// One table per launcher; several launchers (comma-separated) run interleaved,
// so that a build and its twin see the same load.
void printTable(const std::string& launcher, int runs, const std::vector<size_t>& sizes,
                std::map<size_t, size_t>& docBytes, std::map<size_t, std::vector<Sample>>& samples) {
  auto medianOf = [&samples](size_t n, double Sample::*field) {
    std::vector<double> v;
    for (const Sample& s : samples[n]) v.push_back(s.*field);
    return median(v);
  };
  const double baseMs = medianOf(sizes.front(), &Sample::rowsMs);
  const double baseMiB = medianOf(sizes.front(), &Sample::peakMiB);
  const double baseSavedMiB = medianOf(sizes.front(), &Sample::savedPeakMiB);
  const double baseResidentMiB = medianOf(sizes.front(), &Sample::savedResidentMiB);
  const double baseAnonMiB = medianOf(sizes.front(), &Sample::savedAnonMiB);
  auto perTask = [](size_t n, double mib, double base) {
    return n ? std::to_string(static_cast<int>((mib - base) * 1024 * 1024 / static_cast<double>(n))) + " B"
             : std::string("–");
  };
  std::printf("%s\n", launcher.c_str());
  std::printf(
      "| tasks | document | first frame | rows shown (median of %d) | vs. first | peak at rows shown |"
      " per task above first | edit stored after | peak after the edit's save | per task above first |"
      " resident then | per task above first | anonymous then | per task above first |\n",
      runs);
  std::printf("|---|---|---|---|---|---|---|---|---|---|---|---|---|---|\n");
  for (size_t n : sizes) {
    const double f = medianOf(n, &Sample::firstFrameMs), m = medianOf(n, &Sample::rowsMs),
                 p = medianOf(n, &Sample::peakMiB), saved = medianOf(n, &Sample::savedMs),
                 q = medianOf(n, &Sample::savedPeakMiB), r = medianOf(n, &Sample::savedResidentMiB),
                 a = medianOf(n, &Sample::savedAnonMiB);
    std::printf(
        "| %zu | %.1f MB | %.0f ms | %.0f ms | %.2f× | %.1f MiB | %s | %.0f ms | %.1f MiB | %s | %.1f MiB | "
        "%s | %.1f MiB | %s |\n",
        n, static_cast<double>(docBytes[n]) / 1e6, f, m, m / baseMs, p, perTask(n, p, baseMiB).c_str(), saved,
        q, perTask(n, q, baseSavedMiB).c_str(), r, perTask(n, r, baseResidentMiB).c_str(), a,
        perTask(n, a, baseAnonMiB).c_str());
  }
}

}  // namespace

int main(int argc, char** argv) {
  int pauseMs = 0;
  if (argc > 2 && std::string(argv[1]) == "--pause") {
    pauseMs = std::atoi(argv[2]);
    argv += 2;
    argc -= 2;
  }
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s [--pause MS] LAUNCHER[,LAUNCHER...] [RUNS] [SIZE...]\n", argv[0]);
    return 2;
  }
  std::vector<std::string> launchers;
  for (const std::string all = argv[1]; const auto part : std::views::split(all, ','))
    launchers.emplace_back(part.begin(), part.end());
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
  std::map<std::string, std::map<size_t, std::vector<Sample>>> samples;
  for (int r = 0; r < runs; ++r) {
    for (size_t n : sizes) {
      for (const auto& launcher : launchers) {
        auto s = runOnce(dpy, launcher, seeds[n], pauseMs);
        if (!s) {
          std::fprintf(stderr, "no rows shown for %zu tasks (%s)\n", n, launcher.c_str());
          return 1;
        }
        samples[launcher][n].push_back(*s);
      }
    }
  }
  for (const auto& launcher : launchers) printTable(launcher, runs, sizes, docBytes, samples[launcher]);
  for (auto& [n, dir] : seeds) std::system(("rm -rf '" + dir + "'").c_str());
  XCloseDisplay(dpy);
  return 0;
}
