/*
 * Checks how time entries are ordered, grouped into year, month, week and day summary rows with
 * totals, flattened into one list per filter, and labelled in several languages. The helpers build
 * entries in Berlin local time. The expected lists render each flat item through `rows`, so one
 * vector shows both order and totals.
 */
#include "times_pane/groups.h"

#include <gtest/gtest.h>

#include "l10n/app_localizations.h"

namespace tamlo::times_pane {
namespace {

// A function-local static, so every test shares one zone object.
const LocalZone& berlin() {
  static const LocalZone zone("Europe/Berlin");
  return zone;
}

// A stopped entry always spans one hour, but `durationSeconds` is set on its own. The totals below
// follow the stored seconds, not that span: "jan1" spans 3600 s yet adds 1800. A running entry
// leaves `stoppedAt` unset.
TimeEntry entry(std::string id, Day d, int hour, std::optional<int64_t> seconds, bool running = false) {
  TimeEntry e;
  e.id = std::move(id);
  e.taskName = "Task " + e.id;
  e.startedAt = berlin().toEpochMs({d, hour, 0, 0});
  if (!running) e.stoppedAt = e.startedAt + 3600 * 1000;
  e.durationSeconds = seconds;
  return e;
}

// Summary items print as key=total and entries as their id. `i.entry` indexes `sorted`, so `items`
// must come from that same vector.
std::vector<std::string> rows(const std::vector<ListItem>& items, const std::vector<TimeEntry>& sorted) {
  std::vector<std::string> out;
  for (const auto& i : items)
    out.push_back(i.isEntry ? sorted[i.entry].id : i.key + "=" + std::to_string(i.total));
  return out;
}

// "run" started between the other two, yet it heads both orders.
TEST(TimesGroups, RunningEntriesStayOnTopInBothOrders) {
  std::vector<TimeEntry> in{entry("old", {2024, 3, 4}, 9, 60),
                            entry("run", {2024, 3, 5}, 8, std::nullopt, true),
                            entry("new", {2024, 3, 6}, 9, 60)};
  auto newest = sortedEntries(in, false);
  auto oldest = sortedEntries(in, true);
  EXPECT_EQ(newest[0].id, "run");
  EXPECT_EQ(newest[1].id, "new");
  EXPECT_EQ(oldest[0].id, "run");
  EXPECT_EQ(oldest[1].id, "old");
}

// A week over the turn of the year: one ISO week (2025-W01) split at the
// month, so December's and 2024's totals hold only their own days. A running
// entry and one without a stored duration add nothing.
TEST(TimesGroups, TotalsFollowEachDaysOwnMonthAndYear) {
  const auto sorted = sortedEntries(
      {entry("jan1", {2025, 1, 1}, 9, 1800), entry("dec30", {2024, 12, 30}, 9, 3600),
       entry("dec30b", {2024, 12, 30}, 11, std::nullopt), entry("run", {2024, 12, 30}, 13, 999, true)},
      false);
  const Groups g = buildGroups(sorted, berlin());
  auto texts = l10n::lookupAppLocalizations("en");
  DateLabels labels(*texts);
  // The 2024 total is only dec30's 3600: dec30b has no duration and run is running. Week keys join
  // month and ISO week, so 2025-W01 appears under December and again under January. Within the
  // day, "run" comes first, then the later start, 11:00 before 9:00.
  EXPECT_EQ(rows(flatItems(TimeFilter::all, g, sorted.size(), {}, labels), sorted),
            (std::vector<std::string>{"2024=3600", "2024-12=3600", "2024-12|2025-W01=3600", "2024-12-30=3600",
                                      "run", "dec30b", "dec30", "2025=1800", "2025-01=1800",
                                      "2025-01|2025-W01=1800", "2025-01-01=1800", "jan1"}));
  // The week filter gives only day rows and entries. The day key passed in leaves 2024-12-30's
  // entries out while its day row stays.
  const auto week = flatItems(TimeFilter::week, g, sorted.size(), {"2024-12-30"}, labels);
  EXPECT_EQ(rows(week, sorted), (std::vector<std::string>{"2024-12-30=3600", "2025-01-01=1800", "jan1"}));
  const auto month = flatItems(TimeFilter::month, g, sorted.size(), {}, labels);
  // The month view opens on a week row, named by its ISO year.
  EXPECT_EQ(month.front().label, "Week 1 \u00B7 2025");
  EXPECT_TRUE(flatItems(TimeFilter::calendar, g, sorted.size(), {}, labels).empty());
  // The day filter gives one item per entry and no summary rows.
  EXPECT_EQ(flatItems(TimeFilter::day, g, sorted.size(), {}, labels).size(), sorted.size());
}

TEST(TimesGroups, LabelsInTheLanguageOfTheScreens) {
  auto en = l10n::lookupAppLocalizations("en");
  auto de = l10n::lookupAppLocalizations("de");
  DateLabels e(*en), d(*de);
  const Day day{2024, 3, 5};
  EXPECT_EQ(e.dayRow(day), "Tue, Mar 5");
  EXPECT_EQ(d.dayRow(day), "Di., 5. März");
  EXPECT_EQ(e.month(2024, 3), "March 2024");
  EXPECT_EQ(d.month(2024, 3), "März 2024");
  // 3 January 2021 is a Sunday in ISO week 53 of 2020.
  EXPECT_EQ(e.anchor(TimeFilter::week, {2021, 1, 3}), "Week 53 \u00B7 2020");
  EXPECT_EQ(d.anchor(TimeFilter::week, {2021, 1, 3}), "KW 53 \u00B7 2020");
  EXPECT_EQ(d.anchor(TimeFilter::year, day), "2024");
  EXPECT_EQ(d.anchor(TimeFilter::all, day), de->timesFilterAll());
  EXPECT_EQ(e.weekdays()[0], "Mon");
  EXPECT_EQ(d.weekdays()[6], "So.");
  EXPECT_EQ(d.sheetDate(day), "Di., 5. März 2024");
  EXPECT_EQ(e.sheetDate(day), "Tue, Mar 5, 2024");
  EXPECT_EQ(e.shortDate(day), "Mar 5");

  // Other orders and words than German's.
  auto hu = l10n::lookupAppLocalizations("hu");
  auto hr = l10n::lookupAppLocalizations("hr");
  auto el = l10n::lookupAppLocalizations("el");
  DateLabels h(*hu), c(*hr), g(*el);
  EXPECT_EQ(h.dayRow(day), "márc. 5., K");
  EXPECT_EQ(h.month(2024, 3), "2024. március");
  EXPECT_EQ(h.anchor(TimeFilter::week, {2024, 3, 5}), "10. hét \u00B7 2024");
  // Hungarian puts the month first and the weekday last; Croatian ends the year with a period.
  EXPECT_EQ(c.anchor(TimeFilter::week, {2024, 3, 5}), "10. tjedan \u00B7 2024.");
  // The calendar's heads: capitals as Greek writes them, without accents.
  EXPECT_EQ(g.weekdayHeads(), (std::array<std::string, 7>{"ΔΕΥ", "ΤΡΙ", "ΤΕΤ", "ΠΕΜ", "ΠΑΡ", "ΣΑΒ", "ΚΥΡ"}));
  EXPECT_EQ(d.weekdayHeads()[0], "MO.");
}

}  // namespace
}  // namespace tamlo::times_pane
