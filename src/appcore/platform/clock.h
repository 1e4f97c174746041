// The injectable clock: wall time and one-shot timers. Every timer of the
// app goes through it, so tests drive debounces and time-outs without sleeping.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <utility>

namespace tamlo::platform {

using TimerId = uint64_t;

class Clock {
 public:
  virtual ~Clock() = default;
  // Milliseconds since the epoch.
  virtual int64_t nowMs() const = 0;
  // Runs callback once, delayMs from now, on the main loop. Returns a non-zero id.
  virtual TimerId schedule(int64_t delayMs, std::function<void()> callback) = 0;
  // Cancelling an unknown or fired timer does nothing.
  virtual void cancel(TimerId id) = 0;
  // Runs callback once when the main loop has nothing more urgent (frames
  // and input go first); cancelled like a timer. A clock without idle
  // sources runs it a millisecond later, one turn of its own.
  virtual TimerId whenIdle(std::function<void()> callback) { return schedule(1, std::move(callback)); }
};

// GLib main-loop timers, g_get_real_time for the wall time.
class SystemClock final : public Clock {
 public:
  SystemClock();
  ~SystemClock() override;
  int64_t nowMs() const override;
  TimerId schedule(int64_t delayMs, std::function<void()> callback) override;
  void cancel(TimerId id) override;
  TimerId whenIdle(std::function<void()> callback) override;

 private:
  struct Pending;
  // delayMs none: an idle source.
  TimerId add(std::optional<int64_t> delayMs, std::function<void()> callback);
  std::map<TimerId, std::unique_ptr<Pending>> pending_;
  TimerId next_ = 1;
  friend struct PendingAccess;
};

// Time stands still until advance() moves it; due timers then fire in order
// of due time (ties in scheduling order), each seeing nowMs() at its due time.
class FakeClock final : public Clock {
 public:
  explicit FakeClock(int64_t startMs = 1'700'000'000'000) : now_(startMs) {}
  int64_t nowMs() const override { return now_; }
  TimerId schedule(int64_t delayMs, std::function<void()> callback) override;
  void cancel(TimerId id) override;
  void advance(int64_t ms);
  void setNow(int64_t ms) { now_ = ms; }
  size_t pendingCount() const { return timers_.size(); }

 private:
  int64_t now_;
  TimerId next_ = 1;
  // key: (due, id) keeps scheduling order among equal due times.
  std::map<std::pair<int64_t, TimerId>, std::function<void()>> timers_;
};

}  // namespace tamlo::platform
