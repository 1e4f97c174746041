/*
 * Starts and watches child processes for end-to-end tests on an X display. spawnProcess runs a
 * program with the parent's environment plus overrides, with stdin from /dev/null and stderr (and
 * optionally stdout) in files that Process reads back. runCommand runs a helper tool and captures
 * its stdout. X11Session owns a temp folder, removed with it, where each launch gets data, stderr
 * and stdout paths numbered from counter_. It finds, clicks, types into and screenshots the app's
 * windows through xdotool, xwininfo and import.
 */
#include "support/x11_session.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

extern char** environ;

namespace tamlo::testing {
namespace {

// Keeps every inherited entry whose name no override mentions, then adds each override name once
// with its first value; for example, extra {A=1, A=2} over an inherited A=0 yields only A=1.
std::vector<std::string> envWith(const EnvList& extra) {
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) {
    std::string kv = *e;
    auto name = kv.substr(0, kv.find('='));
    bool overridden = false;
    for (const auto& [k, v] : extra) overridden |= (k == name);
    if (!overridden) env.push_back(kv);
  }
  // The first entry for a name wins, so callers can override the defaults
  // that helpers append after them.
  std::vector<std::string> seen;
  for (const auto& [k, v] : extra) {
    if (std::find(seen.begin(), seen.end(), k) != seen.end()) continue;
    seen.push_back(k);
    env.push_back(k + "=" + v);
  }
  return env;
}

// The pointers point into v's strings and end with a null for argv/envp; they stay valid only
// while v lives unchanged.
std::vector<char*> cstrs(std::vector<std::string>& v) {
  std::vector<char*> out;
  for (auto& s : v) out.push_back(s.data());
  out.push_back(nullptr);
  return out;
}

}  // namespace

// The moved-from process gets pid -1, so its destructor neither signals nor waits.
Process::Process(Process&& o) noexcept
    : pid_(std::exchange(o.pid_, -1)),
      stderrPath_(std::move(o.stderrPath_)),
      stdoutPath_(std::move(o.stdoutPath_)),
      status_(o.status_) {}

Process::~Process() {
  terminate();
}

// Polls without blocking and reaps the child at most once, caching the exit code in status_. A
// death by signal is recorded as 128 plus the signal number, so SIGKILL gives 137. A waitpid error
// also reads as not running.
bool Process::running() {
  if (pid_ <= 0 || status_) return false;
  int st = 0;
  pid_t r = waitpid(pid_, &st, WNOHANG);
  if (r == pid_) {
    status_ = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
    return false;
  }
  return r == 0;
}

// Polls every 20 ms; nullopt means the child was still running at the deadline.
std::optional<int> Process::waitExit(int timeoutMs) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (running()) {
    if (std::chrono::steady_clock::now() > deadline) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return status_;
}

// Sends SIGTERM and allows 3 s to exit, then sends SIGKILL and waits up to 3 s more to reap the
// child.
void Process::terminate() {
  if (pid_ <= 0 || !running()) return;
  kill(pid_, SIGTERM);
  if (!waitExit(3000)) {
    kill(pid_, SIGKILL);
    waitExit(3000);
  }
}

std::string Process::stdoutText() const {
  if (stdoutPath_.empty()) return "";
  std::ifstream in(stdoutPath_);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Rereads the whole stdout file every 20 ms, so a line printed before the call matches at once.
// Thanks to do-while, one read happens even with a zero timeout.
std::optional<std::string> Process::waitForLine(const std::string& prefix, int timeoutMs) const {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  do {
    std::istringstream in(stdoutText());
    for (std::string line; std::getline(in, line);)
      if (line.rfind(prefix, 0) == 0) return line;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  } while (std::chrono::steady_clock::now() < deadline);
  return std::nullopt;
}

std::string Process::stderrText() const {
  std::ifstream in(stderrPath_);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// stderr is always truncated into stderrPath; stdout is redirected only when a path is given.
// posix_spawn does no PATH search, so argv[0] must be a path. A failed spawn yields pid -1, which
// reports not running.
Process spawnProcess(const std::vector<std::string>& argv, const EnvList& extraEnv,
                     const std::string& stderrPath, const std::string& stdoutPath) {
  std::vector<std::string> args = argv;
  auto env = envWith(extraEnv);
  auto cargs = cstrs(args);
  auto cenv = cstrs(env);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 2, stderrPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  if (!stdoutPath.empty())
    posix_spawn_file_actions_addopen(&actions, 1, stdoutPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  pid_t pid = -1;
  int rc = posix_spawn(&pid, cargs[0], &actions, nullptr, cargs.data(), cenv.data());
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) pid = -1;
  return Process(pid, stderrPath, stdoutPath);
}

// Runs argv[0] found through PATH, with stderr discarded, and returns the exit code and all
// stdout. Gives -1 when the pipe, spawn or wait fails or the tool dies by a signal.
std::pair<int, std::string> runCommand(const std::vector<std::string>& argv) {
  int pipefd[2];
  if (pipe(pipefd) != 0) return {-1, ""};
  std::vector<std::string> args = argv;
  auto cargs = cstrs(args);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, pipefd[1], 1);
  posix_spawn_file_actions_addclose(&actions, pipefd[0]);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = -1;
  int rc = posix_spawnp(&pid, cargs[0], &actions, nullptr, cargs.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // The parent must close its write end before reading, or read would never see end of file.
  close(pipefd[1]);
  std::string out;
  if (rc == 0) {
    char buf[4096];
    ssize_t n;
    while ((n = read(pipefd[0], buf, sizeof buf)) > 0) out.append(buf, static_cast<size_t>(n));
  }
  close(pipefd[0]);
  int st = 0;
  if (rc != 0 || waitpid(pid, &st, 0) != pid) return {-1, out};
  return {WIFEXITED(st) ? WEXITSTATUS(st) : -1, out};
}

bool focusWindow(const std::string& window) {
  // timeout caps the --sync wait at 5 s; the result is true only on exit code 0.
  return runCommand({"timeout", "5", "xdotool", "windowfocus", "--sync", window}).first == 0;
}

X11Session::X11Session() {
  char tmpl[] = "/tmp/tamlo-x11-XXXXXX";
  // If mkdtemp fails, tmp_ stays empty and the destructor removes nothing.
  if (char* d = mkdtemp(tmpl)) tmp_ = d;
}

X11Session::~X11Session() {
  std::error_code ec;
  if (!tmp_.empty()) std::filesystem::remove_all(tmp_, ec);
}

bool X11Session::available() const {
  const char* d = std::getenv("DISPLAY");
  return d && *d;
}

std::string X11Session::binaryDir() const {
  const char* b = std::getenv("TAMLO_TEST_BINARY_DIR");
  return b ? b : ".";
}

std::string X11Session::tempPath(const std::string& name) const {
  return tmp_ + "/" + name;
}

std::string X11Session::screenshotPath(const std::string& name) const {
  std::string dir = binaryDir() + "/screenshots";
  std::filesystem::create_directories(dir);
  return dir + "/" + name;
}

std::string X11Session::fakeAppcorePath() const {
  return binaryDir() + "/lib/test/libtamlo_fake_appcore.so";
}

Process X11Session::startLauncherWithAppcore(const std::optional<std::string>& appcore,
                                             const std::vector<std::string>& args, const EnvList& env,
                                             const std::vector<std::string>& through) {
  namespace fs = std::filesystem;
  // Each call builds its own install tree: the launcher is copied into bin, and every .so in the
  // build's lib is linked except libappcore.so. That one is linked to appcore when given and left
  // absent otherwise.
  const fs::path root = tempPath("install-" + std::to_string(counter_));
  fs::create_directories(root / "bin");
  fs::create_directories(root / "lib");
  // A copy, not a link: the engine finds lib/ from the executable's real path.
  fs::copy_file(binaryDir() + "/bin/velkanstrom-tamlo", root / "bin/velkanstrom-tamlo",
                fs::copy_options::overwrite_existing);
  for (const auto& entry : fs::directory_iterator(binaryDir() + "/lib")) {
    const std::string name = entry.path().filename();
    if (entry.is_regular_file() && name.ends_with(".so") && name != "libappcore.so")
      fs::create_symlink(entry.path(), root / "lib" / name);
  }
  if (appcore) fs::create_symlink(*appcore, root / "lib/libappcore.so");
  // through goes before the launcher path, so its program is the one spawned, with the launcher
  // and args after it.
  std::vector<std::string> argv = through;
  argv.push_back((root / "bin/velkanstrom-tamlo").string());
  argv.insert(argv.end(), args.begin(), args.end());
  EnvList full = env;
  // This comes after the caller's env, so a TAMLO_DATA_DIR passed by the caller wins, because
  // envWith keeps the first value.
  full.emplace_back("TAMLO_DATA_DIR", tempPath("data-" + std::to_string(counter_)));
  // counter_ is bumped only here, after the install and data paths used it, so one launch's paths
  // all share a number.
  return spawnProcess(argv, full, tempPath("stderr-" + std::to_string(counter_++) + ".txt"));
}

Process X11Session::startLauncher(const std::vector<std::string>& args, const EnvList& env) {
  std::vector<std::string> argv{binaryDir() + "/bin/velkanstrom-tamlo"};
  argv.insert(argv.end(), args.begin(), args.end());
  EnvList full = env;
  // Each run gets its own state folder.
  full.emplace_back("TAMLO_DATA_DIR", tempPath("data-" + std::to_string(counter_)));
  return spawnProcess(argv, full, tempPath("stderr-" + std::to_string(counter_++) + ".txt"));
}

Process X11Session::startScreens(const std::string& screen, const std::vector<std::string>& args,
                                 const EnvList& env) {
  std::vector<std::string> argv{binaryDir() + "/bin/tamlo-screens", "--screen", screen};
  argv.insert(argv.end(), args.begin(), args.end());
  EnvList full = env;
  full.emplace_back("TAMLO_DATA_DIR", tempPath("data-" + std::to_string(counter_)));
  const std::string n = std::to_string(counter_++);
  return spawnProcess(argv, full, tempPath("stderr-" + n + ".txt"), tempPath("stdout-" + n + ".txt"));
}

// Scans the screen tool's stdout for "[screens] widget <name> x y w h" and returns the first such
// line whose four numbers parse.
std::optional<WidgetBox> X11Session::widgetBox(const Process& screens, const std::string& name) {
  std::istringstream in(screens.stdoutText());
  const std::string prefix = "[screens] widget " + name + " ";
  for (std::string line; std::getline(in, line);) {
    if (line.rfind(prefix, 0) != 0) continue;
    WidgetBox b;
    std::istringstream fields(line.substr(prefix.size()));
    if (fields >> b.x >> b.y >> b.w >> b.h) return b;
  }
  return std::nullopt;
}

void X11Session::clickAt(const std::string& window, int x, int y, int button) const {
  // One command, so nothing moves the pointer between the move and the click
  // (no --sync: it waits forever when the pointer is already there).
  runCommand({"xdotool", "mousemove", "--window", window, std::to_string(x), std::to_string(y), "sleep",
              "0.05", "click", std::to_string(button)});
}

void X11Session::clickIn(const std::string& window, const WidgetBox& box) const {
  // Uses integer halves: x 10 with w 31 clicks at 25.
  clickAt(window, box.x + box.w / 2, box.y + box.h / 2);
}

// Polls every 20 ms; a zero timeout checks nothing and returns false.
bool X11Session::waitForFile(const std::string& path, int timeoutMs) const {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (std::chrono::steady_clock::now() < deadline) {
    struct stat st {};
    if (stat(path.c_str(), &st) == 0) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

std::vector<std::string> X11Session::visibleWindowsOfPid(pid_t pid) const {
  // xdotool prints one window id per line; empty lines are skipped.
  auto [rc, out] = runCommand({"xdotool", "search", "--onlyvisible", "--pid", std::to_string(pid)});
  std::vector<std::string> ids;
  std::istringstream in(out);
  for (std::string line; std::getline(in, line);)
    if (!line.empty()) ids.push_back(line);
  return ids;
}

std::optional<std::string> X11Session::waitForWindowOfPid(pid_t pid, int timeoutMs) const {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (std::chrono::steady_clock::now() < deadline) {
    for (const auto& id : visibleWindowsOfPid(pid)) {
      // GTK also maps small helper windows; the app window has a name.
      if (!windowName(id).empty()) return id;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return std::nullopt;
}

// Either value stays -1 when xwininfo prints no matching line.
std::pair<int, int> X11Session::windowGeometry(const std::string& window) const {
  auto [rc, out] = runCommand({"xwininfo", "-id", window});
  int w = -1, h = -1;
  std::istringstream in(out);
  for (std::string line; std::getline(in, line);) {
    if (auto p = line.find("Width:"); p != std::string::npos) w = std::atoi(line.c_str() + p + 6);
    if (auto p = line.find("Height:"); p != std::string::npos) h = std::atoi(line.c_str() + p + 7);
  }
  return {w, h};
}

std::string X11Session::windowName(const std::string& window) const {
  auto [rc, out] = runCommand({"xdotool", "getwindowname", window});
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
  // On failure the name is empty, which waitForWindowOfPid treats as a helper window.
  return rc == 0 ? out : "";
}

void X11Session::pressKey(const std::string& window, const std::string& key) const {
  // xdotool key without --window types into the focused window, so focus comes first.
  focusWindow(window);
  runCommand({"xdotool", "key", "--clearmodifiers", key});
}

bool X11Session::screenshot(const std::string& path, const std::string& window) const {
  // An empty window captures the root window; success also needs a non-empty file.
  auto [rc, out] = runCommand({"import", "-window", window.empty() ? "root" : window, path});
  struct stat st {};
  return rc == 0 && stat(path.c_str(), &st) == 0 && st.st_size > 0;
}

}  // namespace tamlo::testing
