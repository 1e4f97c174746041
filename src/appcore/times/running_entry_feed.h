// Tells a listener which time entry is running after every change of it. The
// time tracking service reports into it; start-up points it at the
// notification layer, which keeps the ongoing timer notification in step.
#pragma once

#include <functional>
#include <utility>

namespace tamlo::models {
struct TimeEntry;
}

namespace tamlo {

class RunningEntryFeed {
 public:
  // entry null: no running entry.
  using Listener = std::function<void(const models::TimeEntry* entry)>;

  void setListener(Listener listener) { listener_ = std::move(listener); }
  bool hasListener() const { return static_cast<bool>(listener_); }
  void report(const models::TimeEntry* entry) const {
    if (listener_) listener_(entry);
  }

 private:
  Listener listener_;
};

}  // namespace tamlo
