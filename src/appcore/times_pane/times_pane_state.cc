#include "times_pane/times_pane_state.h"

#include <algorithm>

namespace tamlo::times_pane {

TimesPaneState::TimesPaneState(TimesPanePorts ports, LocalZone zone)
    : ports_(std::move(ports)), zone_(std::move(zone)), anchor_(ports_.nowMs()) {}

void TimesPaneState::changed() {
  ++revision_;
  notifyListeners();
}

void TimesPaneState::invalidate() {
  sortedValid_ = false;
  groups_.reset();
}

platform::Task<void> TimesPaneState::load() {
  const auto user = ports_.userId();
  if (!user) co_return;
  const uint64_t mine = ++generation_;
  loading_ = true;
  changed();
  const auto alive = lifetime_.token();
  const Period p = periodOf(filter_, anchor_, zone_);
  // The store bounds both ends; the period excludes its end.
  std::optional<int64_t> last;
  if (p.to) last = *p.to - 1;
  auto fetched = co_await ports_.fetch(p.from, last, *user);
  if (!alive || mine != generation_) co_return;
  std::erase_if(fetched, [this, &p](const TimeEntry& e) {
    return !p.contains(e.startedAt) || !ports_.accepts(e.ownerTeamId);
  });
  entries_ = std::move(fetched);
  loading_ = false;
  invalidate();
  changed();
}

void TimesPaneState::forget() {
  ++generation_;
  entries_.clear();
  selected_.reset();
  loading_ = false;
  invalidate();
  changed();
}

void TimesPaneState::cycleFilter() {
  filter_ = nextFilter(filter_);
  anchor_ = ports_.nowMs();
  collapsed_.clear();
  fromCalendar_ = false;
  invalidate();
  load().detach("times-load");
}

void TimesPaneState::shift(int step) {
  if (filter_ == TimeFilter::all) return;
  anchor_ = stepAnchor(filter_, anchor_, step, zone_);
  load().detach("times-load");
}

void TimesPaneState::flipSort() {
  oldestFirst_ = !oldestFirst_;
  invalidate();
  changed();
}

void TimesPaneState::toggleDay(const std::string& key) {
  if (!collapsed_.erase(key)) collapsed_.insert(key);
  changed();
}

void TimesPaneState::openDay(const Day& day) {
  filter_ = TimeFilter::day;
  anchor_ = zone_.midnight(day);
  collapsed_.clear();
  fromCalendar_ = true;
  invalidate();
  load().detach("times-load");
}

void TimesPaneState::returnToCalendar() {
  filter_ = TimeFilter::calendar;
  fromCalendar_ = false;
  collapsed_.clear();
  invalidate();
  load().detach("times-load");
}

// The loaded entries are kept in the pane's order: no second copy of a year.
const std::vector<TimeEntry>& TimesPaneState::sorted() const {
  if (!sortedValid_) {
    entries_ = sortedEntries(std::move(entries_), oldestFirst_);
    sortedValid_ = true;
  }
  return entries_;
}

const Groups& TimesPaneState::groups() const {
  if (!groups_) groups_ = buildGroups(sorted(), zone_);
  return *groups_;
}

std::vector<ListItem> TimesPaneState::items(const DateLabels& labels) const {
  return flatItems(filter_, groups(), sorted().size(), collapsed_, labels);
}

std::vector<size_t> TimesPaneState::navigable() const {
  std::vector<size_t> out;
  if (filter_ == TimeFilter::calendar) return out;
  if (filter_ == TimeFilter::day) {
    for (size_t i = 0; i < sorted().size(); ++i) out.push_back(i);
    return out;
  }
  const Groups& g = groups();
  // Days in the order the list shows them: the order they were first met.
  for (const auto& day : g.days) {
    if (collapsed_.count(dayKey(day.day))) continue;
    out.insert(out.end(), day.entries.begin(), day.entries.end());
  }
  return out;
}

std::optional<std::string> TimesPaneState::selectedId() const {
  if (!selected_) return std::nullopt;
  for (size_t i : navigable())
    if (sorted()[i].id == *selected_) return selected_;
  return std::nullopt;
}

void TimesPaneState::select(std::optional<std::string> id) {
  selected_ = std::move(id);
  notifyListeners();
}

void TimesPaneState::moveSelection(int delta) {
  const auto nav = navigable();
  if (nav.empty()) return;
  const auto current = selectedId();
  long at = -1;
  for (size_t i = 0; i < nav.size(); ++i)
    if (current && sorted()[nav[i]].id == *current) at = static_cast<long>(i);
  long next;
  if (at < 0) {
    next = delta > 0 ? 0 : static_cast<long>(nav.size()) - 1;
  } else {
    next = std::clamp(at + delta, 0L, static_cast<long>(nav.size()) - 1);
  }
  select(sorted()[nav[static_cast<size_t>(next)]].id);
}

KeyOutcome TimesPaneState::key(PaneKey k, const std::function<bool()>& escUndo) {
  switch (k) {
    case PaneKey::escape:
      if (escUndo && escUndo()) return KeyOutcome::handled;
      if (selectedId()) {
        select(std::nullopt);
        return KeyOutcome::handled;
      }
      if (fromCalendar_ && filter_ == TimeFilter::day) {
        returnToCalendar();
        return KeyOutcome::handled;
      }
      return KeyOutcome::close;
    case PaneKey::shiftLeft:
      return KeyOutcome::navLeft;
    case PaneKey::plus:
      return KeyOutcome::add;
    case PaneKey::next:
      moveSelection(1);
      return KeyOutcome::handled;
    case PaneKey::previous:
      moveSelection(-1);
      return KeyOutcome::handled;
    case PaneKey::remove:
      return selectedId() ? KeyOutcome::askDelete : KeyOutcome::handled;
    case PaneKey::open: {
      const auto id = selectedId();
      if (!id) return KeyOutcome::handled;
      for (const auto& e : sorted())
        if (e.id == *id && e.stoppedAt) return KeyOutcome::edit;
      return KeyOutcome::handled;
    }
    case PaneKey::none:
      break;
  }
  return KeyOutcome::ignored;
}

platform::Task<bool> TimesPaneState::remove(std::string id) {
  const auto user = ports_.userId();
  auto it = std::find_if(entries_.begin(), entries_.end(), [&id](const TimeEntry& e) { return e.id == id; });
  if (!user || it == entries_.end()) co_return false;
  const TimeEntry removed = *it;
  entries_.erase(it);
  if (selected_ == id) selected_.reset();
  invalidate();
  changed();
  const auto alive = lifetime_.token();
  const bool ok = co_await ports_.remove(id, *user);
  if (!alive) co_return ok;
  if (!ok) {
    // The row comes back where it was: the list is sorted on every read.
    entries_.push_back(removed);
    selected_ = removed.id;
    invalidate();
    changed();
  }
  co_return ok;
}

}  // namespace tamlo::times_pane
