/*
 * Orders time entries, buckets them into day, ISO-week, month and year groups with summed totals,
 * and flattens those groups into the rows a period filter shows. buildGroups expects the output of
 * sortedEntries. Groups are created in first-seen order and refer to entries and to each other by
 * index, so the sorted vector must stay unchanged while its Groups and ListItems are in use.
 * Flattener follows those index links top-down and writes each summary row before the rows under
 * it. Only day rows consult the collapsed set.
 */
#include "times_pane/groups.h"

#include <algorithm>
#include <map>
#include <tuple>
#include <unordered_map>

namespace tamlo::times_pane {

// Sorted through small keys, then moved into place once: an entry is a few
// hundred bytes, and a year of them moved about by the sort itself costs more
// than the comparisons.
std::vector<TimeEntry> sortedEntries(std::vector<TimeEntry> entries, bool oldestFirst) {
  // at is the entry's position in the parameter, used to move each entry exactly once after the
  // keys are sorted.
  struct Key {
    bool running;
    int64_t start;
    uint32_t at;
  };
  std::vector<Key> keys;
  keys.reserve(entries.size());
  for (size_t i = 0; i < entries.size(); ++i)
    keys.push_back({!entries[i].stoppedAt, entries[i].startedAt, static_cast<uint32_t>(i)});
  // The stable sort keeps entries with equal starts in their incoming order. A running entry sorts
  // first in both directions.
  std::stable_sort(keys.begin(), keys.end(), [oldestFirst](const Key& a, const Key& b) {
    if (a.running != b.running) return a.running;
    return oldestFirst ? a.start < b.start : a.start > b.start;
  });
  std::vector<TimeEntry> out;
  out.reserve(entries.size());
  for (const Key& k : keys) out.push_back(std::move(entries[k.at]));
  return out;
}

int64_t countedSeconds(const TimeEntry& e) {
  if (!e.stoppedAt || !e.durationSeconds) return 0;
  return *e.durationSeconds;
}

Groups buildGroups(const std::vector<TimeEntry>& sorted, const LocalZone& zone) {
  Groups g;
  // Maps a day number to its position in g.days. Because the input is sorted, days are met in list
  // order.
  std::unordered_map<int64_t, size_t> dayAt;
  // Sorted entries come day by day: the zone is asked once per day.
  int64_t dayFrom = 0, dayTo = 0;
  Day d;
  for (size_t i = 0; i < sorted.size(); ++i) {
    const int64_t at = sorted[i].startedAt;
    // Both bounds start at 0, an empty window, so the first entry always asks the zone.
    if (at < dayFrom || at >= dayTo) {
      d = zone.dayOf(at);
      dayFrom = zone.midnight(d);
      dayTo = zone.midnight(addDays(d, 1));
    }
    // Inserts only on a day's first entry. Later entries, including running ones that add 0, join
    // the same group.
    auto [it, fresh] = dayAt.try_emplace(dayNumber(d), g.days.size());
    if (fresh) g.days.push_back(DayGroup{d, 0, {}});
    DayGroup& day = g.days[it->second];
    day.entries.push_back(i);
    day.total += countedSeconds(sorted[i]);
  }
  std::map<int, size_t> yearAt;
  std::map<std::pair<int, int>, size_t> monthAt;
  std::map<std::tuple<int, int, int, int>, size_t> weekAt;
  for (size_t di = 0; di < g.days.size(); ++di) {
    const DayGroup& day = g.days[di];
    const Day d = day.day;
    auto [y, newYear] = yearAt.try_emplace(d.year, g.years.size());
    if (newYear) g.years.push_back(YearGroup{d.year, 0, {}});
    auto [m, newMonth] = monthAt.try_emplace({d.year, d.month}, g.months.size());
    if (newMonth) {
      g.months.push_back(MonthGroup{d.year, d.month, 0, {}});
      g.years[y->second].months.push_back(m->second);
    }
    const IsoWeek w = isoWeek(d);
    // The key includes the calendar year and month, which splits an ISO week that crosses a month
    // end. For example, Mon 29 Jan to Sun 4 Feb 2024 becomes one week under January and one under
    // February, each holding only its own days.
    auto [wk, newWeek] = weekAt.try_emplace({d.year, d.month, w.weekYear, w.week}, g.weeks.size());
    if (newWeek) {
      g.weeks.push_back(WeekGroup{w, 0, {}});
      g.months[m->second].weeks.push_back(wk->second);
    }
    g.weeks[wk->second].days.push_back(di);
    // Each day adds its total once to its week, month and year, so the higher totals are sums of
    // day totals.
    g.weeks[wk->second].total += day.total;
    g.months[m->second].total += day.total;
    g.years[y->second].total += day.total;
  }
  return g;
}

namespace {

class Flattener {
 public:
  Flattener(const Groups& g, const std::set<std::string>& collapsed, const DateLabels& labels,
            std::vector<ListItem>& out)
      : g_(g), collapsed_(collapsed), labels_(labels), out_(out) {}

  void day(size_t i) {
    const DayGroup& d = g_.days[i];
    const std::string key = dayKey(d.day);
    // A collapsed day still writes its summary row with its total; only its entry rows are
    // dropped.
    const bool closed = collapsed_.count(key) > 0;
    out_.push_back(ListItem{false, SummaryLevel::day, key, labels_.dayRow(d.day), d.total, 0});
    if (closed) return;
    for (size_t e : d.entries) out_.push_back(ListItem{true, SummaryLevel::day, {}, {}, 0, e});
  }

  void week(size_t i, const MonthGroup& m) {
    const WeekGroup& w = g_.weeks[i];
    // The month prefix gives the two halves of a split week distinct keys.
    out_.push_back(ListItem{false, SummaryLevel::week, monthKey(m.year, m.month) + "|" + weekKey(w.week),
                            labels_.week(w.week), w.total, 0});
    for (size_t d : w.days) day(d);
  }

  void month(size_t i) {
    const MonthGroup& m = g_.months[i];
    out_.push_back(ListItem{false, SummaryLevel::month, monthKey(m.year, m.month),
                            labels_.month(m.year, m.month), m.total, 0});
    for (size_t w : m.weeks) week(w, m);
  }

  void year(size_t i) {
    const YearGroup& y = g_.years[i];
    const std::string key = std::to_string(y.year);
    out_.push_back(ListItem{false, SummaryLevel::year, key, key, y.total, 0});
    for (size_t m : y.months) month(m);
  }

 private:
  const Groups& g_;
  const std::set<std::string>& collapsed_;
  const DateLabels& labels_;
  std::vector<ListItem>& out_;
};

}  // namespace

std::vector<ListItem> flatItems(TimeFilter filter, const Groups& groups, size_t entryCount,
                                const std::set<std::string>& collapsedDays, const DateLabels& labels) {
  std::vector<ListItem> out;
  Flattener f(groups, collapsedDays, labels, out);
  switch (filter) {
    case TimeFilter::calendar:
      break;
    case TimeFilter::day:
      out.reserve(entryCount);
      // Day filter rows are every entry with no summary rows. Each index addresses the sorted
      // entries, so entryCount must be their length.
      for (size_t i = 0; i < entryCount; ++i) out.push_back(ListItem{true, SummaryLevel::day, {}, {}, 0, i});
      break;
    case TimeFilter::week:
      for (size_t i = 0; i < groups.days.size(); ++i) f.day(i);
      break;
    case TimeFilter::month:
      for (const auto& m : groups.months)
        for (size_t w : m.weeks) f.week(w, m);
      break;
    case TimeFilter::year:
      for (size_t i = 0; i < groups.months.size(); ++i) f.month(i);
      break;
    case TimeFilter::all:
      for (size_t i = 0; i < groups.years.size(); ++i) f.year(i);
      break;
  }
  return out;
}

}  // namespace tamlo::times_pane
