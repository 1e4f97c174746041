// Start-up as a user feels it: the real launcher from exec to its first frame
// (the moment the window turns opaque) and to the list showing the tree's
// rows (the app's "[startup] the list shows its rows" line), and its peak
// memory then; then one edit typed into the window (a task added through the
// list's add row) and the peak once that edit's document is stored. Trees of
// several sizes in one run, runs interleaved.
//   startup_bench [--pause MS] LAUNCHER[,LAUNCHER...] [RUNS] [SIZE...]   (needs DISPLAY; RUNS 0: only seed)
//   startup_bench --start-only FLOOR,PROGRAM[,PROGRAM...] [RUNS]
// --start-only: only the empty start to the first frame, each program against
// the first (bare_tree_window, the floor), interleaved run by run.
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
#include <cmath>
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

// One start of a launcher with its own home and data folder (a copy of
// seed, when given), its standard error read without blocking.
struct Run {
  std::string home, data;
  pid_t pid = -1;
  int errFd = -1;
  Clock::time_point start;
};

std::optional<Run> launch(Display* dpy, const std::string& launcher, const std::string* seed) {
  Run run;
  run.home = makeTemp("tamlo-startup-run-XXXXXX");
  run.data = run.home + "/data";
  g_mkdir_with_parents(run.data.c_str(), 0700);
  if (seed) copyFolder(*seed, run.data);
  // The copy's pages (and the last run's saves) are written back now, not
  // during the start measured.
  sync();
  XSelectInput(dpy, DefaultRootWindow(dpy), SubstructureNotifyMask);
  XSync(dpy, False);
  int err[2];
  if (pipe(err) != 0) return std::nullopt;
  run.start = Clock::now();
  run.pid = fork();
  if (run.pid == 0) {
    dup2(err[1], 2);
    close(err[0]);
    close(err[1]);
    setenv("TAMLO_DATA_DIR", run.data.c_str(), 1);
    setenv("HOME", run.home.c_str(), 1);
    setenv("XDG_DATA_HOME", (run.home + "/share").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (run.home + "/config").c_str(), 1);
    setenv("XDG_CACHE_HOME", (run.home + "/cache").c_str(), 1);
    unsetenv("DBUS_SESSION_BUS_ADDRESS");
    execl(launcher.c_str(), launcher.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  close(err[1]);
  run.errFd = err[0];
  fcntl(run.errFd, F_SETFL, O_NONBLOCK);
  return run;
}

void finish(const Run& run) {
  kill(run.pid, SIGKILL);
  waitpid(run.pid, nullptr, 0);
  close(run.errFd);
  std::system(("rm -rf '" + run.home + "'").c_str());
}

// Waits for the window of pid to drop its opacity property (its first frame
// is on screen) and returns it, ms set to the time since start. poll runs
// each turn (it reads the program's output, so that it never blocks on the
// pipe) and says whether all else waited for has come: the wait ends once
// that and the window are there. Needs SubstructureNotify on the root
// window, selected before the start.
Window waitFirstFrame(Display* dpy, pid_t pid, Clock::time_point start, double& ms,
                      const std::function<bool()>& poll) {
  const Atom opacity = XInternAtom(dpy, "_NET_WM_WINDOW_OPACITY", False);
  Window window = None;
  while (Clock::now() - start < std::chrono::seconds(30)) {
    if (poll() && window != None) break;
    if (!XPending(dpy)) {
      if (waitpid(pid, nullptr, WNOHANG) == pid) break;
      usleep(200);
      continue;
    }
    XEvent ev;
    XNextEvent(dpy, &ev);
    if (ev.type == CreateNotify) {
      XSelectInput(dpy, ev.xcreatewindow.window, PropertyChangeMask);
    } else if (window == None && ev.type == PropertyNotify && ev.xproperty.atom == opacity &&
               ev.xproperty.state == PropertyDelete && windowPid(dpy, ev.xproperty.window) == pid) {
      ms = msSince(start);
      window = ev.xproperty.window;
    }
  }
  return window;
}

// Only the first frame, from a fresh data folder: the empty start.
std::optional<double> startOnly(Display* dpy, const std::string& launcher) {
  const auto run = launch(dpy, launcher, nullptr);
  if (!run) return std::nullopt;
  std::string seen;
  double ms = 0;
  const bool shown = waitFirstFrame(dpy, run->pid, run->start, ms, [&] {
                       rowsShown(run->errFd, seen);
                       return true;
                     }) != None;
  if (!shown) std::fprintf(stderr, "%s", seen.c_str());
  finish(*run);
  while (XPending(dpy)) {  // the next start begins with a clean queue
    XEvent ev;
    XNextEvent(dpy, &ev);
  }
  return shown ? std::optional<double>(ms) : std::nullopt;
}

// The window drops its opacity property when the launcher makes it opaque
// after the first painted frame; the rows come with the tree, later.
std::optional<Sample> runOnce(Display* dpy, const std::string& launcher, const std::string& seed,
                              int pauseMs) {
  const auto run = launch(dpy, launcher, &seed);
  if (!run) return std::nullopt;
  const pid_t pid = run->pid;
  const int errFd = run->errFd;
  const auto start = run->start;
  std::string seen;
  Sample s;
  bool rows = false;
  const Window window = waitFirstFrame(dpy, pid, start, s.firstFrameMs, [&] {
    if (!rows && rowsShown(errFd, seen)) {
      s.rowsMs = msSince(start);
      s.peakMiB = peakMiB(pid);
      rows = true;
    }
    return rows;
  });
  bool done = rows && window != None;
  // A user's pause before the first edit, reading on so the app never blocks.
  const auto pauseFrom = Clock::now();
  while (done && Clock::now() - pauseFrom < std::chrono::milliseconds(pauseMs)) {
    rowsShown(errFd, seen);
    usleep(2000);
  }
  if (done && !editAndWaitForSave(
                  dpy, window, pid, run->data, [&] { rowsShown(errFd, seen); }, s)) {
    std::fprintf(stderr, "the edit's document was not stored\n");
    done = false;
  }
  finish(*run);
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

// The value below which p of the samples lie (nearest rank).
double percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  const auto rank = static_cast<size_t>(std::ceil(p * static_cast<double>(v.size())));
  return v[std::clamp<size_t>(rank, 1, v.size()) - 1];
}

// The programs of round r, every other round backwards: a start measures
// faster or slower by the run before it, so each program takes each place.
std::vector<std::string> inTurn(std::vector<std::string> launchers, int r) {
  if (r % 2 == 1) std::reverse(launchers.begin(), launchers.end());
  return launchers;
}

// Empty starts of several programs, interleaved run by run; the first is the
// yardstick (the bare window) the others are divided by.
int runStartOnly(Display* dpy, const std::vector<std::string>& launchers, int runs) {
  std::map<std::string, std::vector<double>> ms;
  for (int r = 0; r < runs; ++r) {
    for (const auto& launcher : inTurn(launchers, r)) {
      auto s = startOnly(dpy, launcher);
      if (!s) {
        std::fprintf(stderr, "no first frame (%s)\n", launcher.c_str());
        return 1;
      }
      ms[launcher].push_back(*s);
    }
  }
  const double floorMs = percentile(ms[launchers.front()], 0.5);
  std::printf("| program | first frame, median of %d | p90 | p99 | min | median vs. %s |\n", runs,
              launchers.front().c_str());
  std::printf("|---|---|---|---|---|---|\n");
  for (const auto& launcher : launchers) {
    const auto& v = ms[launcher];
    std::printf("| %s | %.1f ms | %.1f ms | %.1f ms | %.1f ms | %.2f× |\n", launcher.c_str(),
                percentile(v, 0.5), percentile(v, 0.9), percentile(v, 0.99),
                *std::min_element(v.begin(), v.end()), percentile(v, 0.5) / floorMs);
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 2 && std::string(argv[1]) == "--start-only") {
    Display* dpy = XOpenDisplay(nullptr);
    if (!dpy) {
      std::fprintf(stderr, "no X display\n");
      return 2;
    }
    std::vector<std::string> programs;
    for (const std::string all = argv[2]; const auto part : std::views::split(all, ','))
      programs.emplace_back(part.begin(), part.end());
    const int status = runStartOnly(dpy, programs, argc > 3 ? std::atoi(argv[3]) : 21);
    XCloseDisplay(dpy);
    return status;
  }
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
      for (const auto& launcher : inTurn(launchers, r)) {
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
