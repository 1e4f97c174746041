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
  Process(pid_t pid, std::string stderrPath) : pid_(pid), stderrPath_(std::move(stderrPath)) {}
  Process(Process&& o) noexcept;
  Process& operator=(Process&&) = delete;
  ~Process();
  pid_t pid() const { return pid_; }
  bool running();
  std::optional<int> waitExit(int timeoutMs);
  void terminate();
  std::string stderrText() const;

 private:
  pid_t pid_ = -1;
  std::string stderrPath_;
  std::optional<int> status_;
};

// The result of a command line: exit status and standard output.
std::pair<int, std::string> runCommand(const std::vector<std::string>& argv);

// Starts argv with the environment plus extra entries; stderr goes to a file.
Process spawnProcess(const std::vector<std::string>& argv, const EnvList& extraEnv, const std::string& stderrPath);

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
