// The in-memory log of ad events (at most 200, oldest first) and the switch
// that arms the mediation's test suite. Every step of the ad slot and the
// mediation writes into it; the ad diagnostics page shows it.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <string>

#include "platform/clock.h"

namespace tamlo::platform {
class PreferenceStore;
}

namespace tamlo::ads {

// A moment as local hours:minutes:seconds.milliseconds ("09:05:07.042").
std::string localClockTime(int64_t ms);
// A moment as local year-month-day hours:minutes:seconds.milliseconds.
std::string localDateTime(int64_t ms);

struct AdLogEntry {
  int64_t atMs = 0;
  std::string text;

  std::string timestamp() const { return localClockTime(atMs); }
  // The timestamp, two spaces, the text.
  std::string toString() const { return timestamp() + "  " + text; }
};

class AdDiagnostics {
 public:
  static constexpr size_t kMaxEntries = 200;
  static constexpr const char* kTestSuiteKey = "velkanstrom-tamlo.ads.testsuite.v1";

  AdDiagnostics(platform::Clock& clock, std::shared_ptr<platform::PreferenceStore> store);

  // Appends an entry (dropping the oldest beyond 200) and writes "[Ads] " + text.
  void log(const std::string& text);
  // The entries joined by line feeds, or "(no ad events recorded)".
  std::string eventLog() const;
  void clear() { entries_.clear(); }
  int64_t recordingSinceMs() const { return createdMs_; }
  size_t size() const { return entries_.size(); }

  // Takes effect at the next mediation start.
  bool testSuiteArmed() const;
  void setTestSuiteArmed(bool value);

 private:
  platform::Clock& clock_;
  std::shared_ptr<platform::PreferenceStore> store_;
  std::deque<AdLogEntry> entries_;
  int64_t createdMs_;
};

}  // namespace tamlo::ads
