// Helpers for tests that run real programs under the test X server (Xvfb):
// start processes, find their windows with xdotool, press keys, screenshots.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace tamlo::testing {

using EnvList = std::vector<std::pair<std::string, std::string>>;

class Process {
 public:
  Process(pid_t pid, std::string stderrPath, std::string stdoutPath = "")
      : pid_(pid), stderrPath_(std::move(stderrPath)), stdoutPath_(std::move(stdoutPath)) {}
  Process(Process&& o) noexcept;
  Process& operator=(Process&&) = delete;
  ~Process();
  pid_t pid() const { return pid_; }
  bool running();
  std::optional<int> waitExit(int timeoutMs);
  void terminate();
  std::string stderrText() const;
  // Standard output so far (when it was captured).
  std::string stdoutText() const;
  // Waits until a line of standard output starts with prefix; returns that line.
  std::optional<std::string> waitForLine(const std::string& prefix, int timeoutMs) const;

 private:
  pid_t pid_ = -1;
  std::string stderrPath_;
  std::string stdoutPath_;
  std::optional<int> status_;
};

// The result of a command line: exit status and standard output.
std::pair<int, std::string> runCommand(const std::vector<std::string>& argv);

// Gives the window the keyboard and waits until X reports it there, for at
// most a few seconds: "--sync" alone waits for ever on a window that never
// takes the focus, which hangs a journey instead of failing it.
bool focusWindow(const std::string& window);

// Starts argv with the environment plus extra entries; stderr goes to a file.
// With stdoutPath, standard output goes to that file too.
Process spawnProcess(const std::vector<std::string>& argv, const EnvList& extraEnv,
                     const std::string& stderrPath, const std::string& stdoutPath = "");

struct WidgetBox {
  int x = 0, y = 0, w = 0, h = 0;
};

class X11Session {
 public:
  X11Session();
  ~X11Session();
  bool available() const;
  std::string binaryDir() const;
  std::string tempPath(const std::string& name) const;
  std::string screenshotPath(const std::string& name) const;
  std::string fakeAppcorePath() const;
  Process startLauncher(const std::vector<std::string>& args, const EnvList& env);
  // The launcher installed in a folder of its own whose lib/libappcore.so is
  // appcore (none: no appcore at all), as a packager would lay it out.
  // through: a program that starts it (the dynamic loader), none: started itself.
  Process startLauncherWithAppcore(const std::optional<std::string>& appcore,
                                   const std::vector<std::string>& args, const EnvList& env,
                                   const std::vector<std::string>& through = {});
  // The screens harness on one screen; stdout captured.
  Process startScreens(const std::string& screen, const std::vector<std::string>& args,
                       const EnvList& env = {});
  // The harness's "[screens] widget NAME x y w h" report for name.
  static std::optional<WidgetBox> widgetBox(const Process& screens, const std::string& name);
  // Clicks the centre of box inside window (absolute via the window's position).
  void clickIn(const std::string& window, const WidgetBox& box) const;
  void clickAt(const std::string& window, int x, int y, int button = 1) const;
  bool waitForFile(const std::string& path, int timeoutMs) const;
  std::optional<std::string> waitForWindowOfPid(pid_t pid, int timeoutMs) const;
  std::vector<std::string> visibleWindowsOfPid(pid_t pid) const;
  std::pair<int, int> windowGeometry(const std::string& window) const;
  std::string windowName(const std::string& window) const;
  void pressKey(const std::string& window, const std::string& key) const;
  // The whole screen, or one window when given.
  bool screenshot(const std::string& path, const std::string& window = "") const;

 private:
  std::string tmp_;
  int counter_ = 0;
};

}  // namespace tamlo::testing
