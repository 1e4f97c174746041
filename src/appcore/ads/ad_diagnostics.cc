/*
 * Formats epoch milliseconds as local wall-clock text through GLib. The ad event log is a bounded
 * deque stamped by the injected clock, and the test-suite switch is read from and written to the
 * preference store on every call.
 */
#include "ads/ad_diagnostics.h"

#include <glib.h>

#include <cstdio>

#include "platform/log.h"
#include "platform/preference_store.h"

namespace tamlo::ads {
namespace {

struct LocalTime {
  // The milliseconds land in 0..999 even for negative input, and the seconds handed to GLib are
  // floored to match: for ms = -1, millis is 999 and the seconds are -1.
  explicit LocalTime(int64_t ms) : millis(static_cast<int>(((ms % 1000) + 1000) % 1000)) {
    GDateTime* utc = g_date_time_new_from_unix_utc((ms - millis) / 1000);
    local = g_date_time_to_local(utc);
    g_date_time_unref(utc);
  }
  ~LocalTime() { g_date_time_unref(local); }
  int millis;
  GDateTime* local;
};

}  // namespace

std::string localClockTime(int64_t ms) {
  const LocalTime t(ms);
  char text[16];
  std::snprintf(text, sizeof text, "%02d:%02d:%02d.%03d", g_date_time_get_hour(t.local),
                g_date_time_get_minute(t.local), g_date_time_get_second(t.local), t.millis);
  return text;
}

std::string localDateTime(int64_t ms) {
  const LocalTime t(ms);
  char text[16];
  // The date and its trailing space take 11 characters plus the terminator; localClockTime then
  // converts the same moment again for the time part.
  std::snprintf(text, sizeof text, "%04d-%02d-%02d ", g_date_time_get_year(t.local),
                g_date_time_get_month(t.local), g_date_time_get_day_of_month(t.local));
  return text + localClockTime(ms);
}

AdDiagnostics::AdDiagnostics(platform::Clock& clock, std::shared_ptr<platform::PreferenceStore> store)
    : clock_(clock), store_(std::move(store)), createdMs_(clock.nowMs()) {}

void AdDiagnostics::log(const std::string& text) {
  entries_.push_back({clock_.nowMs(), text});
  while (entries_.size() > kMaxEntries) entries_.pop_front();
  log::line("Ads", text);
}

std::string AdDiagnostics::eventLog() const {
  if (entries_.empty()) return "(no ad events recorded)";
  std::string out;
  for (const AdLogEntry& entry : entries_) {
    if (!out.empty()) out += '\n';
    out += entry.toString();
  }
  return out;
}

bool AdDiagnostics::testSuiteArmed() const {
  return store_->getBool(kTestSuiteKey).value_or(false);
}

void AdDiagnostics::setTestSuiteArmed(bool value) {
  store_->setBool(kTestSuiteKey, value);
}

}  // namespace tamlo::ads
