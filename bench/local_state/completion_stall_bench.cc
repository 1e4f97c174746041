// What one edit typed into the real window costs the main loop, and how
// soon it is stored: the root page over a real SQLite store with N tasks in a
// window, the edit's keys sent through the X server (XTest, as a keyboard
// would), and every main-loop turn timed by a 1 ms heartbeat, by the main
// thread's own CPU time (a busy machine's preemption does not count) and by
// the clock.
//   completion_stall_bench [--edit complete|rename|move] [SIZE...]   (needs DISPLAY)
//   completion_stall_bench [--edit KIND] --twins RUNS [SIZE...]
// complete: Ctrl+Right on a highlighted open task; move: Shift+Up on it;
// rename: F2, a letter, then Return (the Return is the edit).
// The second form runs each size RUNS times with one edit saved before the
// measured one (its text kept, as for every edit after a session's first)
// and as many times with the measured edit the first of the session (the
// text read at the start matched against its file while the loop was idle),
// the two taking turns, and prints the medians of both.
#include <glib.h>
#include <gtkmm.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/root_page.h"
#include "app/root_page_state.h"
#include "list/todo_list_page.h"
#include "notifications/notification_service.h"
#include "platform/preference_store.h"
#include "settings/settings_service.h"
#include "support/tree_fixture.h"
#include "teams/team_access.h"
#include "theme/theme_state.h"
#include "widgets/app_shell.h"

// X11 last: its macros break the toolkit's C++ headers.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <gdk/gdkx.h>

namespace {

enum class Edit { complete, rename, move };

double threadCpuMs() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) * 1e3 + static_cast<double>(ts.tv_nsec) / 1e6;
}

struct Turn {
  gint64 from, to;  // monotonic microseconds
  double cpuMs;
};

// Every gap between two beats of a high-priority 1 ms timer: one turn of
// the loop (or several short ones) and what the main thread worked in it.
struct Heartbeat {
  gint64 last = 0;
  double lastCpu = 0;
  std::vector<Turn> turns;
  guint source = 0;

  void start() {
    last = g_get_monotonic_time();
    lastCpu = threadCpuMs();
    source = g_timeout_add_full(
        G_PRIORITY_HIGH, 1,
        [](gpointer data) -> gboolean {
          auto* b = static_cast<Heartbeat*>(data);
          const gint64 now = g_get_monotonic_time();
          const double cpu = threadCpuMs();
          b->turns.push_back({b->last, now, cpu - b->lastCpu});
          b->last = now;
          b->lastCpu = cpu;
          return G_SOURCE_CONTINUE;
        },
        this, nullptr);
  }
  void stop() { g_source_remove(source); }
};

void iterateUntil(const std::function<bool()>& done) {
  guint wake = g_timeout_add(
      1, [](gpointer) -> gboolean { return G_SOURCE_CONTINUE; }, nullptr);
  while (!done()) g_main_context_iteration(nullptr, TRUE);
  g_source_remove(wake);
}

void runMainLoopFor(double ms) {
  const gint64 end = g_get_monotonic_time() + static_cast<gint64>(ms * 1000);
  iterateUntil([end] { return g_get_monotonic_time() >= end; });
}

// The writer takes keys in order: a marker queued after the document lands
// after it.
void awaitSaved(tamlo::RootPageState& state, tamlo::platform::PreferenceStore& store) {
  iterateUntil([&state] { return !state.saveEncoding(); });
  bool landed = false;
  store.setPiecesInBackground("zz.bench.landed", {std::make_shared<const std::string>("x")},
                              [&landed](bool, auto) { landed = true; });
  iterateUntil([&landed] { return landed; });
}

struct Outcome {
  double keyCpuMs, keyWallMs;  // the turn that handled the edit's key
  double laterCpuMs;           // the longest turn after it until landed
  double encodedMs, landedMs;  // after the key's handling
};

class Keyboard {
 public:
  Keyboard() : dpy_(XOpenDisplay(nullptr)) {
    if (!dpy_) {
      std::fprintf(stderr, "no X display\n");
      std::exit(1);
    }
  }
  ~Keyboard() { XCloseDisplay(dpy_); }
  // Without a window manager nobody else gives the window the keyboard.
  void focus(Gtk::Window& window) {
    const Window xid = gdk_x11_window_get_xid(window.get_window()->gobj());
    XWindowAttributes attrs;
    XGetWindowAttributes(dpy_, xid, &attrs);
    XWarpPointer(dpy_, None, xid, 0, 0, 0, 0, attrs.width / 2, attrs.height / 2);
    XSetInputFocus(dpy_, xid, RevertToParent, CurrentTime);
    XSync(dpy_, False);
  }
  void press(KeySym sym, bool down) {
    XTestFakeKeyEvent(dpy_, XKeysymToKeycode(dpy_, sym), down ? True : False, CurrentTime);
    XFlush(dpy_);
  }
  void tap(KeySym sym) {
    press(sym, true);
    press(sym, false);
  }

 private:
  Display* dpy_;
};

// The key whose press is the edit itself, after what leads up to it.
KeySym prepareEdit(Keyboard& keys, Edit edit) {
  switch (edit) {
    case Edit::complete:
      keys.press(XK_Control_L, true);
      runMainLoopFor(100);
      return XK_Right;
    case Edit::move:
      keys.press(XK_Shift_L, true);
      runMainLoopFor(100);
      return XK_Up;
    case Edit::rename:
      keys.tap(XK_F2);
      runMainLoopFor(300);
      keys.tap(XK_x);
      runMainLoopFor(300);
      return XK_Return;
  }
  return XK_Return;
}

void finishEdit(Keyboard& keys, Edit edit, KeySym key) {
  keys.press(key, false);
  if (edit == Edit::complete) keys.press(XK_Control_L, false);
  if (edit == Edit::move) keys.press(XK_Shift_L, false);
}

struct Snapshot {
  bool done;
  std::string text;
  size_t index;
};

// Its place among the root's open tasks, the rows a move steps over.
Snapshot snapshotOf(const tamlo::TodoNode& root, const tamlo::TodoNodePtr& task) {
  size_t at = 0;
  for (const auto& c : root.children) {
    if (c == task) break;
    if (c && !c->isList && !c->isDone) ++at;
  }
  return {task->isDone, task->text, at};
}

bool editLanded(Edit edit, const Snapshot& before, const Snapshot& after) {
  switch (edit) {
    case Edit::complete:
      return after.done && !before.done;
    case Edit::rename:
      return after.text != before.text;
    case Edit::move:
      return after.index + 1 == before.index;
  }
  return false;
}

// Types one edit of the task through the window; the heartbeat runs until
// the edit's document is stored.
Outcome typeEdit(Keyboard& keys, Edit edit, tamlo::RootPageState& state, tamlo::TodoListPage& list,
                 tamlo::platform::PreferenceStore& store, Gtk::Window& window,
                 const tamlo::TodoNodePtr& task) {
  list.state().setHighlightedId(task->id);
  runMainLoopFor(200);
  const Snapshot before = snapshotOf(*state.root(), task);
  const KeySym key = prepareEdit(keys, edit);
  gint64 keyAt = 0;
  const guint keyval = gdk_keyval_from_name(XKeysymToString(key));
  auto seen = window.signal_key_press_event().connect(
      [&keyAt, keyval](GdkEventKey* e) {
        if (e->keyval == keyval && keyAt == 0) keyAt = g_get_monotonic_time();
        return false;
      },
      false);
  Heartbeat beat;
  beat.start();
  keys.press(key, true);
  double encodedMs = -1, landedMs = -1;
  bool marked = false;
  iterateUntil([&] {
    if (keyAt == 0 || state.saveEncoding()) return false;
    if (!marked) {
      marked = true;
      encodedMs = (g_get_monotonic_time() - keyAt) / 1000.0;
      store.setPiecesInBackground(
          "zz.bench.landed", {std::make_shared<const std::string>("x")},
          [&landedMs, &keyAt](bool, auto) { landedMs = (g_get_monotonic_time() - keyAt) / 1000.0; });
    }
    return landedMs >= 0;
  });
  runMainLoopFor(50);
  beat.stop();
  seen.disconnect();
  finishEdit(keys, edit, key);
  runMainLoopFor(100);
  if (!editLanded(edit, before, snapshotOf(*state.root(), task))) {
    std::fprintf(stderr, "the typed edit did not change the task\n");
    std::exit(1);
  }
  Outcome o{-1, -1, 0, encodedMs, landedMs};
  const gint64 landedAt = keyAt + static_cast<gint64>(landedMs * 1000);
  for (const Turn& t : beat.turns) {
    if (t.from <= keyAt && keyAt <= t.to) {
      o.keyCpuMs = t.cpuMs;
      o.keyWallMs = (t.to - t.from) / 1000.0;
    } else if (t.from > keyAt && t.from <= landedAt) {
      o.laterCpuMs = std::max(o.laterCpuMs, t.cpuMs);
    }
  }
  return o;
}

const char* nameOf(Edit edit) {
  switch (edit) {
    case Edit::complete:
      return "complete";
    case Edit::rename:
      return "rename";
    case Edit::move:
      return "move";
  }
  return "?";
}

Outcome measure(size_t n, bool first, Edit edit) {
  char* made = g_dir_make_tmp("tamlo-stall-XXXXXX", nullptr);
  const std::string dir = made;
  g_free(made);
  std::shared_ptr<tamlo::platform::PreferenceStore> store = tamlo::platform::openSqlitePreferenceStore(dir);
  // Where the app's own saves keep it.
  bool seeded = false;
  store->setPiecesInBackground("quarn.root.v3",
                               {std::make_shared<const std::string>(
                                   tamlo::encodeTreeDocument(*tamlo::testing::makeRealisticTree(n, 11)))},
                               [&seeded](bool, auto) { seeded = true; });
  iterateUntil([&seeded] { return seeded; });

  tamlo::platform::SystemClock clock;
  tamlo::CachedTeamService teams(store);
  tamlo::SettingsService settings(store, teams);
  tamlo::theme::ThemeState themeState(settings);
  tamlo::InactiveNotificationService notifications;
  auto state = std::make_shared<tamlo::RootPageState>(store, clock, teams, notifications);
  Gtk::Window window;
  window.set_default_size(1280, 800);
  auto* shell = Gtk::make_managed<tamlo::widgets::AppShell>(clock);
  auto* page = Gtk::make_managed<tamlo::RootPage>(
      state, tamlo::RootPageDependencies{.list = {settings, teams, clock, themeState, {}}});
  shell->navigator().push(page);
  window.add(*shell);
  window.show_all();
  state->loadLocal(std::nullopt);
  runMainLoopFor(1500);

  tamlo::TodoListPage* list = page->listPage();
  // Open tasks at the root, past the first (a move goes one up).
  std::vector<tamlo::TodoNodePtr> open;
  for (const auto& child : state->root()->children)
    if (!child->isDone && !child->isList) open.push_back(child);
  if (!list || open.size() < 3) {
    std::fprintf(stderr, "no list or too few open tasks\n");
    std::exit(1);
  }
  Keyboard keys;
  keys.focus(window);
  runMainLoopFor(200);
  if (!first) {
    typeEdit(keys, edit, *state, *list, *store, window, open[open.size() - 2]);
    awaitSaved(*state, *store);
    runMainLoopFor(500);
  }
  const Outcome o = typeEdit(keys, edit, *state, *list, *store, window, open.back());
  std::printf("| %zu | %s%s | %.1f ms (%.1f ms) | %.1f ms | %.0f ms | %.0f ms |\n", n, nameOf(edit),
              first ? ", the first edit" : "", o.keyCpuMs, o.keyWallMs, o.laterCpuMs, o.encodedMs,
              o.landedMs);
  std::fflush(stdout);
  window.remove();
  std::filesystem::remove_all(dir);
  return o;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? -1 : v[v.size() / 2];
}

// The value at fraction q of the sorted runs (the largest for few runs).
double quantile(std::vector<double> v, double q) {
  std::sort(v.begin(), v.end());
  if (v.empty()) return -1;
  return v[std::min(v.size() - 1, static_cast<size_t>(q * static_cast<double>(v.size())))];
}

void printMedians(size_t n, const char* how, const std::vector<Outcome>& runs) {
  std::vector<double> key, wall, later, encoded, landed;
  for (const Outcome& o : runs) {
    key.push_back(o.keyCpuMs);
    wall.push_back(o.keyWallMs);
    later.push_back(o.laterCpuMs);
    encoded.push_back(o.encodedMs);
    landed.push_back(o.landedMs);
  }
  std::printf("| %zu | %s | %.1f / %.1f ms | %.1f ms | %.1f / %.1f ms | %.0f ms | %.0f / %.0f ms |\n", n, how,
              median(key), quantile(key, 0.9), median(wall), median(later), quantile(later, 0.9),
              median(encoded), median(landed), quantile(landed, 0.9));
}

}  // namespace

// Each run in a process of its own, forked before GTK is touched: runs in one
// process inherit the earlier runs' heap and the toolkit's caches, and a run
// after a few large trees showed a turn several times as long as the first.
Outcome measureApart(size_t n, bool first, Edit edit) {
  int fds[2];
  if (pipe(fds) != 0) {
    std::perror("pipe");
    std::exit(1);
  }
  std::fflush(stdout);
  const pid_t child = fork();
  if (child == 0) {
    close(fds[0]);
    auto app = Gtk::Application::create("org.tamlo.stallbench", Gio::APPLICATION_NON_UNIQUE);
    app->register_application();
    const Outcome o = measure(n, first, edit);
    const bool sent = write(fds[1], &o, sizeof o) == static_cast<ssize_t>(sizeof o);
    std::fflush(stdout);
    _exit(sent ? 0 : 1);
  }
  close(fds[1]);
  Outcome o{};
  const bool got = read(fds[0], &o, sizeof o) == static_cast<ssize_t>(sizeof o);
  close(fds[0]);
  int status = 0;
  waitpid(child, &status, 0);
  if (!got || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::fprintf(stderr, "a run of %zu tasks failed\n", n);
    std::exit(1);
  }
  return o;
}

int main(int argc, char** argv) {
  int twins = 0;
  Edit edit = Edit::complete;
  std::vector<size_t> sizes;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--twins") == 0 && i + 1 < argc) {
      twins = std::max(1, std::atoi(argv[++i]));
    } else if (std::strcmp(argv[i], "--edit") == 0 && i + 1 < argc) {
      const std::string kind = argv[++i];
      edit = kind == "rename" ? Edit::rename : kind == "move" ? Edit::move : Edit::complete;
    } else {
      sizes.push_back(static_cast<size_t>(std::atol(argv[i])));
    }
  }
  if (sizes.empty()) sizes = {1771, 10000, 100000};
  std::printf(
      "| tasks | edit | the key's turn: main thread CPU (wall) | longest later turn until stored | "
      "encoded by | stored by |\n|---|---|---|---|---|---|\n");
  if (twins == 0) {
    for (size_t n : sizes) measureApart(n, false, edit);
    return 0;
  }
  std::vector<std::pair<size_t, std::vector<Outcome>[2]>> results(sizes.size());
  for (int run = 0; run < twins; ++run) {
    for (size_t i = 0; i < sizes.size(); ++i) {
      results[i].first = sizes[i];
      // Each twin goes first every other run.
      for (int k = 0; k < 2; ++k) {
        const bool first = (run + k) % 2 == 1;
        results[i].second[first ? 1 : 0].push_back(measureApart(sizes[i], first, edit));
      }
    }
  }
  std::printf(
      "\n%s, medians / p90 of %d runs:\n| tasks | save | key's turn CPU | key's turn wall | longest later "
      "turn "
      "| encoded by | stored by |\n|---|---|---|---|---|---|---|\n",
      nameOf(edit), twins);
  for (const auto& [n, runs] : results) {
    printMedians(n, "a later edit (text kept)", runs[0]);
    printMedians(n, "the first edit of a session", runs[1]);
  }
  return 0;
}
