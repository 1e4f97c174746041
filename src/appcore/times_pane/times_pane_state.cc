/*
 * Holds the pane's state and announces each change through ChangeNotifier. load reads the user's
 * whole history once into all_. group then cuts the current period from it, off the main loop when
 * the offLoop port is set, and publishes entries_ and groups_. Generation counters let only the
 * newest read and the newest grouping publish, and a lifetime token stops coroutines that outlive
 * the object. Sorting and grouping are cached and dropped on deletions and order changes. The
 * selection only counts while it lies on a row the keys can reach.
 */
#include "times_pane/times_pane_state.h"

#include <algorithm>

namespace tamlo::times_pane {

TimesPaneState::TimesPaneState(TimesPanePorts ports, LocalZone zone)
    : ports_(std::move(ports)), zone_(std::move(zone)), anchor_(ports_.nowMs()) {}

// select() notifies without this bump, so a listener that compares revisions can tell a selection
// change from a change of content.
void TimesPaneState::changed() {
  ++revision_;
  notifyListeners();
}

void TimesPaneState::invalidate() {
  sortedValid_ = false;
  groups_.reset();
}

PeriodView periodView(const std::vector<TimeEntry>& all, const Period& p, const OwnerVerdicts& verdicts,
                      const std::set<std::string>& hidden, bool oldestFirst, const LocalZone& zone) {
  std::vector<TimeEntry> kept;
  for (const TimeEntry& e : all) {
    // An entry whose owner team has no verdict is dropped, as is a hidden one. Kept entries stay
    // in the order of all until sortedEntries sorts them.
    if (!p.contains(e.startedAt) || hidden.count(e.id)) continue;
    auto verdict = verdicts.find(e.ownerTeamId);
    if (verdict != verdicts.end() && verdict->second) kept.push_back(e);
  }
  PeriodView view;
  view.entries = sortedEntries(std::move(kept), oldestFirst);
  view.groups = buildGroups(view.entries, zone);
  return view;
}

// The whole history is read once and periods are cut from it: a period
// change costs no request, and the read shows every period at once.
platform::Task<void> TimesPaneState::load() {
  const auto user = ports_.userId();
  // Signed out: nothing is read and loading_ is left unchanged.
  if (!user) co_return;
  const uint64_t mine = ++readGeneration_;
  loading_ = true;
  changed();
  const auto alive = lifetime_.token();
  auto fetched = co_await ports_.fetch(std::nullopt, std::nullopt, *user);
  // A newer load, forget() or the object's end makes this result stale, so it is dropped. loading_
  // is then left for the newer read to clear.
  if (!alive || mine != readGeneration_) co_return;
  all_ = std::make_shared<const std::vector<TimeEntry>>(std::move(fetched));
  // hidden_ holds deletions made since the previous read, so a new read starts it over.
  hidden_.clear();
  loading_ = false;
  co_await group(++generation_);
}

void TimesPaneState::showPeriod() {
  // With nothing read yet, a read in progress only gets a change notice, so the header follows the
  // new period; otherwise a read starts.
  if (!all_) {
    // The read under way shows the period it finds when it ends.
    if (loading_) return changed();
    load().detach("times-load");
    return;
  }
  group(++generation_).detach("times-period");
}

platform::Task<void> TimesPaneState::group(uint64_t mine) {
  // The owner filter is asked here, once per team: the worker must not read settings.
  OwnerVerdicts verdicts;
  // Verdicts are taken on the main loop, once for each distinct team, and passed to the worker by
  // value.
  for (const TimeEntry& e : *all_)
    if (!verdicts.count(e.ownerTeamId)) verdicts.emplace(e.ownerTeamId, ports_.accepts(e.ownerTeamId));
  // The work captures copies of everything it reads. The shared all_ stays alive even if a new
  // read replaces it meanwhile.
  auto work = [all = all_, p = periodOf(filter_, anchor_, zone_), verdicts = std::move(verdicts),
               hidden = hidden_, oldest = oldestFirst_,
               zone = zone_] { return periodView(*all, p, verdicts, hidden, oldest, zone); };
  const std::set<std::string> hiddenThen = hidden_;
  grouping_ = true;
  changed();
  const auto alive = lifetime_.token();
  PeriodView view;
  if (ports_.offLoop) {
    view = co_await ports_.offLoop(std::move(work));
  } else {
    view = work();
  }
  // The result is stale when a newer grouping, a forget() or the object's end came first.
  // grouping_ then stays set until the newer run clears it.
  if (!alive || mine != generation_) co_return;
  // An entry deleted while the worker ran: cut again without it.
  if (hidden_ != hiddenThen) {
    co_await group(++generation_);
    co_return;
  }
  grouping_ = false;
  // periodView has already sorted the entries, so sortedValid_ is set and groups() needs no
  // rebuild.
  entries_ = std::move(view.entries);
  groups_ = std::move(view.groups);
  sortedValid_ = true;
  changed();
}

void TimesPaneState::forget() {
  // Raising both generations makes any read or grouping still running drop its result.
  ++readGeneration_;
  ++generation_;
  entries_.clear();
  all_.reset();
  hidden_.clear();
  grouping_ = false;
  selected_.reset();
  loading_ = false;
  invalidate();
  changed();
}

void TimesPaneState::cycleFilter() {
  filter_ = nextFilter(filter_);
  // A new filter starts at the current time, with no days collapsed and no way back to the
  // calendar.
  anchor_ = ports_.nowMs();
  collapsed_.clear();
  fromCalendar_ = false;
  showPeriod();
}

void TimesPaneState::shift(int step) {
  // `all` has no neighbouring period to step to.
  if (filter_ == TimeFilter::all) return;
  anchor_ = stepAnchor(filter_, anchor_, step, zone_);
  showPeriod();
}

void TimesPaneState::flipSort() {
  oldestFirst_ = !oldestFirst_;
  // With entries read, the period is cut again in the new order. Without them, only the cache is
  // dropped, and sorted() re-sorts when next asked.
  if (all_) return showPeriod();
  invalidate();
  changed();
}

void TimesPaneState::toggleDay(const std::string& key) {
  // erase returns 0 when the key was absent, so each call flips a day between collapsed and open.
  if (!collapsed_.erase(key)) collapsed_.insert(key);
  changed();
}

void TimesPaneState::openDay(const Day& day) {
  filter_ = TimeFilter::day;
  // fromCalendar_ lets escape lead back to the calendar from this day.
  anchor_ = zone_.midnight(day);
  collapsed_.clear();
  fromCalendar_ = true;
  showPeriod();
}

void TimesPaneState::returnToCalendar() {
  filter_ = TimeFilter::calendar;
  fromCalendar_ = false;
  collapsed_.clear();
  showPeriod();
}

// The loaded entries are kept in the pane's order: no second copy of a year.
const std::vector<TimeEntry>& TimesPaneState::sorted() const {
  if (!sortedValid_) {
    // Sorting moves entries_ out and back in, so this const method keeps a single copy.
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
  // The calendar has no rows for the keys to walk. The day view walks every entry in order.
  if (filter_ == TimeFilter::calendar) return out;
  if (filter_ == TimeFilter::day) {
    for (size_t i = 0; i < sorted().size(); ++i) out.push_back(i);
    return out;
  }
  const Groups& g = groups();
  // Days in the order the list shows them: the order they were first met.
  for (const auto& day : g.days) {
    // A collapsed day's entries are skipped, so the arrow keys never land on a hidden row.
    if (collapsed_.count(dayKey(day.day))) continue;
    out.insert(out.end(), day.entries.begin(), day.entries.end());
  }
  return out;
}

std::optional<std::string> TimesPaneState::selectedId() const {
  if (!selected_) return std::nullopt;
  // A selection that is not on a navigable row, such as an entry in a collapsed day, reads as
  // none.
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
  // With no current selection, forward starts at the first row and backward at the last. Otherwise
  // the move stops at the ends: at row 4 of 5, +1 stays on row 4.
  if (at < 0) {
    next = delta > 0 ? 0 : static_cast<long>(nav.size()) - 1;
  } else {
    next = std::clamp(at + delta, 0L, static_cast<long>(nav.size()) - 1);
  }
  select(sorted()[nav[static_cast<size_t>(next)]].id);
}

KeyOutcome TimesPaneState::key(PaneKey k, const std::function<bool()>& escUndo) {
  switch (k) {
    // Escape does the first of these that applies: undo, clear the selection, go back from a
    // calendar day, close the pane.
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
      // Only a stopped entry can be edited. A running one has no stoppedAt, so the key is handled
      // and does nothing.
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
  // Only the current period's entries can be removed. An id outside entries_, or no signed-in
  // user, returns false without asking the backend.
  auto it = std::find_if(entries_.begin(), entries_.end(), [&id](const TimeEntry& e) { return e.id == id; });
  if (!user || it == entries_.end()) co_return false;
  const TimeEntry removed = *it;
  entries_.erase(it);
  // Hiding the id keeps it out of any grouping already running; that grouping sees hidden_ changed
  // and cuts the period again.
  hidden_.insert(id);
  if (selected_ == id) selected_.reset();
  invalidate();
  changed();
  const auto alive = lifetime_.token();
  const bool ok = co_await ports_.remove(id, *user);
  // Once the object is gone, the answer is passed on and nothing is touched.
  if (!alive) co_return ok;
  if (!ok) {
    // The row comes back where it was: the list is sorted on every read.
    entries_.push_back(removed);
    hidden_.erase(removed.id);
    // Selected again so the returning row is marked; invalidate() below makes sorted() put it back
    // in order.
    selected_ = removed.id;
    invalidate();
    changed();
  }
  co_return ok;
}

}  // namespace tamlo::times_pane
