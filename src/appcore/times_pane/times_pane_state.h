// The times pane's state without widgets: the period, its loaded entries,
// sorting, collapsed days, the calendar's day view, the keyboard selection
// and its keys, and deletions. The pane widget only shows it.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "models/time_entry.h"
#include "platform/change_notifier.h"
#include "platform/task.h"
#include "times_pane/groups.h"
#include "times_pane/period.h"

namespace tamlo::times_pane {

// One period's entries in the pane's order and their groups.
struct PeriodView {
  std::vector<TimeEntry> entries;
  Groups groups;
};

struct TimesPanePorts {
  // The user's entries starting in [from, to]; both absent: all of them.
  std::function<platform::Task<std::vector<TimeEntry>>(std::optional<int64_t> from, std::optional<int64_t> to,
                                                       std::string userId)>
      fetch;
  // True when the backend deleted it.
  std::function<platform::Task<bool>(std::string id, std::string userId)> remove;
  std::function<std::optional<std::string>()> userId;
  // The owner filter of the settings.
  std::function<bool(const std::optional<std::string>& ownerTeamId)> accepts;
  std::function<int64_t()> nowMs;
  // Runs the sorting and grouping of a period off the main loop; none: here.
  std::function<platform::Task<PeriodView>(std::function<PeriodView()>)> offLoop;
};

// Which owning team (none: the user's own) the owner filter lets through.
using OwnerVerdicts = std::map<std::optional<std::string>, bool>;

// The entries of all that start in p, pass the verdicts and are not hidden,
// sorted and grouped. Touches nothing but its arguments: it runs on a worker.
PeriodView periodView(const std::vector<TimeEntry>& all, const Period& p, const OwnerVerdicts& verdicts,
                      const std::set<std::string>& hidden, bool oldestFirst, const LocalZone& zone);

enum class PaneKey { escape, shiftLeft, plus, next, previous, remove, open, none };

// What a key asks of the widget beyond the state's own changes.
enum class KeyOutcome { handled, ignored, close, navLeft, add, edit, askDelete };

class TimesPaneState : public ChangeNotifier {
 public:
  TimesPaneState(TimesPanePorts ports, LocalZone zone);

  TimeFilter filter() const { return filter_; }
  int64_t anchor() const { return anchor_; }
  Day anchorDay() const { return zone_.dayOf(anchor_); }
  const LocalZone& zone() const { return zone_; }
  // A read or a period's grouping is running.
  bool loading() const { return loading_ || grouping_; }
  // Running, and nothing of this user read yet: there is nothing to show meanwhile.
  bool waitingForFirstRead() const { return loading_ && !all_; }
  bool oldestFirst() const { return oldestFirst_; }
  bool fromCalendar() const { return fromCalendar_; }
  const std::set<std::string>& collapsedDays() const { return collapsed_; }
  const std::vector<TimeEntry>& entries() const { return entries_; }
  std::optional<std::string> selectedId() const;
  // Rises with every change but a new selection, which redraws rows only.
  uint64_t revision() const { return revision_; }

  // Reads the user's entries again, then shows the period; only the newest
  // load publishes.
  platform::Task<void> load();
  // Shows the period from the entries last read (a read first when there are
  // none): a period change, a step or a new owner filter asks nothing of the
  // backend.
  void showPeriod();
  // Another user: nothing of the last one's stays, and no load in flight publishes.
  void forget();
  void cycleFilter();
  void shift(int step);
  void flipSort();
  void toggleDay(const std::string& dayKey);
  void openDay(const Day& day);
  void returnToCalendar();

  // The entries in the pane's order, their groups and rows (cached until the
  // entries, the order or the filter change).
  const std::vector<TimeEntry>& sorted() const;
  const Groups& groups() const;
  std::vector<ListItem> items(const DateLabels& labels) const;
  // Indexes into sorted() that the arrow keys walk.
  std::vector<size_t> navigable() const;

  void select(std::optional<std::string> id);
  KeyOutcome key(PaneKey k, const std::function<bool()>& escUndo);
  // Removes the entry at once; when the backend refuses, it comes back and
  // the answer is false.
  platform::Task<bool> remove(std::string id);

 private:
  void changed();
  void invalidate();
  platform::Task<void> group(uint64_t mine);
  void moveSelection(int delta);

  TimesPanePorts ports_;
  LocalZone zone_;
  TimeFilter filter_ = TimeFilter::week;
  int64_t anchor_ = 0;
  mutable std::vector<TimeEntry> entries_;  // put in order by sorted()
  // Every entry of the user as last read, shared with the worker that groups a period.
  std::shared_ptr<const std::vector<TimeEntry>> all_;
  // Deleted here since that read: kept out of every period.
  std::set<std::string> hidden_;
  bool loading_ = false;
  bool grouping_ = false;
  bool oldestFirst_ = false;
  bool fromCalendar_ = false;
  std::set<std::string> collapsed_;
  std::optional<std::string> selected_;
  uint64_t readGeneration_ = 0;  // reads: the newest publishes
  uint64_t generation_ = 0;      // groupings: the newest publishes
  uint64_t revision_ = 0;
  mutable bool sortedValid_ = false;
  mutable std::optional<Groups> groups_;
  platform::Lifetime lifetime_;
};

}  // namespace tamlo::times_pane
