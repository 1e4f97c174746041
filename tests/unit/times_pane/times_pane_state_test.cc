#include "times_pane/times_pane_state.h"

#include <gtest/gtest.h>

#include <deque>

namespace tamlo::times_pane {
namespace {

using platform::Completion;

const LocalZone& berlin() {
  static const LocalZone zone("Europe/Berlin");
  return zone;
}

TimeEntry entry(std::string id, Day d, int hour, std::optional<std::string> team = std::nullopt) {
  TimeEntry e;
  e.id = std::move(id);
  e.startedAt = berlin().toEpochMs({d, hour, 0, 0});
  e.stoppedAt = e.startedAt + 1000;
  e.durationSeconds = 1;
  e.ownerTeamId = std::move(team);
  return e;
}

// Loads and deletions answer when the test says so.
struct Backend {
  struct Fetch {
    std::optional<int64_t> from, to;
    Completion<std::vector<TimeEntry>> answer;
  };
  std::deque<Fetch> fetches;
  std::deque<Completion<bool>> deletions;
  std::optional<std::string> team;  // the owner filter: none accepts all

  TimesPanePorts ports(int64_t now) {
    TimesPanePorts p;
    p.fetch = [this](std::optional<int64_t> from, std::optional<int64_t> to,
                     std::string) -> platform::Task<std::vector<TimeEntry>> {
      fetches.push_back({from, to, {}});
      auto answer = fetches.back().answer;
      co_return co_await answer;
    };
    p.remove = [this](std::string, std::string) -> platform::Task<bool> {
      deletions.emplace_back();
      auto answer = deletions.back();
      co_return co_await answer;
    };
    p.userId = [] { return std::optional<std::string>("u1"); };
    p.accepts = [this](const std::optional<std::string>& t) { return !team || t == team; };
    p.nowMs = [now] { return now; };
    return p;
  }
};

class TimesPaneStateTest : public ::testing::Test {
 protected:
  const int64_t now = berlin().toEpochMs({{2024, 3, 6}, 12, 0, 0});
  Backend backend;
  TimesPaneState state{backend.ports(now), berlin()};

  void loadWith(std::vector<TimeEntry> entries) {
    state.load().detach("test");
    backend.fetches.back().answer.resolve(std::move(entries));
  }
  std::vector<std::string> selectionWalk(std::initializer_list<PaneKey> keys) {
    std::vector<std::string> out;
    for (auto k : keys) {
      state.key(k, nullptr);
      out.push_back(state.selectedId().value_or("-"));
    }
    return out;
  }
};

std::vector<std::string> ids(const std::vector<TimeEntry>& entries) {
  std::vector<std::string> out;
  for (const auto& e : entries) out.push_back(e.id);
  return out;
}

// One read of the whole history; every period after it is cut from that
// read without asking again. Periods are half-open: an entry at the next
// year's first instant is not in this year.
TEST_F(TimesPaneStateTest, PeriodsAreCutFromOneRead) {
  loadWith({entry("week", {2024, 3, 5}, 9), entry("month", {2024, 3, 1}, 9), entry("year", {2024, 5, 1}, 9),
            entry("edge", {2025, 1, 1}, 0), entry("old", {2022, 7, 1}, 9)});
  ASSERT_EQ(backend.fetches.size(), 1u);
  EXPECT_FALSE(backend.fetches[0].from || backend.fetches[0].to) << "the whole history is read";
  EXPECT_EQ(ids(state.entries()), (std::vector<std::string>{"week"}));
  struct Case {
    TimeFilter filter;
    std::vector<std::string> shown;
  } cases[] = {{TimeFilter::month, {"week", "month"}},
               {TimeFilter::year, {"year", "week", "month"}},
               {TimeFilter::all, {"edge", "year", "week", "month", "old"}},
               {TimeFilter::calendar, {"week", "month"}},
               {TimeFilter::day, {}},
               {TimeFilter::week, {"week"}}};
  for (const auto& c : cases) {
    state.cycleFilter();
    ASSERT_EQ(state.filter(), c.filter);
    EXPECT_EQ(ids(state.sorted()), c.shown) << static_cast<int>(c.filter);
    EXPECT_FALSE(state.loading());
  }
  state.shift(-1);
  EXPECT_EQ(ids(state.entries()), (std::vector<std::string>{"month"})) << "the week before";
  EXPECT_EQ(backend.fetches.size(), 1u) << "no period change asked the backend";
}

// Two reads: the first, slower one answers last and is dropped; a period
// change while a read runs is shown by that read when it ends.
TEST_F(TimesPaneStateTest, NewestReadWinsAndAPeriodChangeDuringItIsKept) {
  state.load().detach("test");
  state.load().detach("test");
  state.cycleFilter();  // month, while both reads run
  ASSERT_EQ(backend.fetches.size(), 2u) << "the change waits for the read under way";
  backend.fetches[1].answer.resolve(
      std::vector<TimeEntry>{entry("new", {2024, 3, 1}, 9), entry("april", {2024, 4, 1}, 9)});
  backend.fetches[0].answer.resolve(std::vector<TimeEntry>{entry("stale", {2024, 3, 2}, 9)});
  EXPECT_EQ(state.filter(), TimeFilter::month);
  EXPECT_EQ(ids(state.entries()), (std::vector<std::string>{"new"}));
  EXPECT_FALSE(state.loading());
  // A read behind shown entries: a period change meanwhile does not stall it.
  state.load().detach("test");
  state.shift(1);  // April, from the last read
  EXPECT_EQ(ids(state.entries()), (std::vector<std::string>{"april"}));
  backend.fetches.back().answer.resolve(
      std::vector<TimeEntry>{entry("april", {2024, 4, 1}, 9), entry("april2", {2024, 4, 2}, 9)});
  EXPECT_EQ(ids(state.entries()), (std::vector<std::string>{"april2", "april"}));
  EXPECT_FALSE(state.loading());
}

// An entry deleted here stays out of every period until the next read, also
// one deleted while a period was being cut on the worker.
TEST_F(TimesPaneStateTest, DeletedEntryStaysOutOfOtherPeriods) {
  std::deque<Completion<bool>> cuts;  // each cut waits for its turn
  TimesPanePorts ports = backend.ports(now);
  ports.offLoop = [&cuts](std::function<PeriodView()> work) -> platform::Task<PeriodView> {
    cuts.emplace_back();
    auto done = cuts.back();
    co_await done;
    co_return work();
  };
  TimesPaneState cut(std::move(ports), berlin());
  cut.load().detach("test");
  backend.fetches.back().answer.resolve(
      std::vector<TimeEntry>{entry("a", {2024, 3, 6}, 9), entry("b", {2024, 3, 5}, 9)});
  ASSERT_EQ(cuts.size(), 1u);
  cuts.front().resolve(true);
  ASSERT_EQ(ids(cut.entries()), (std::vector<std::string>{"a", "b"}));
  cut.cycleFilter();  // month, cut on the worker
  ASSERT_TRUE(cut.loading());
  auto done = platform::start(cut.remove("a"));
  backend.deletions.back().resolve(true);
  ASSERT_TRUE(done.get());
  ASSERT_EQ(cuts.size(), 2u);
  cuts[1].resolve(true);  // cut before the deletion: cut again
  ASSERT_EQ(cuts.size(), 3u);
  cuts[2].resolve(true);
  EXPECT_EQ(ids(cut.entries()), (std::vector<std::string>{"b"}));
  EXPECT_FALSE(cut.loading());
}

// A new user's pane keeps nothing of the last one, even a load still running.
TEST_F(TimesPaneStateTest, ForgettingDropsEntriesAndTheLoadInFlight) {
  loadWith({entry("a", {2024, 3, 6}, 9)});
  state.load().detach("test");
  state.forget();
  backend.fetches.back().answer.resolve(std::vector<TimeEntry>{entry("late", {2024, 3, 6}, 10)});
  EXPECT_TRUE(state.entries().empty());
  EXPECT_FALSE(state.loading());
}

TEST_F(TimesPaneStateTest, OwnerFilterKeepsTheTeamsEntries) {
  backend.team = "t1";
  loadWith({entry("mine", {2024, 3, 5}, 9), entry("team", {2024, 3, 5}, 10, "t1")});
  ASSERT_EQ(state.entries().size(), 1u);
  EXPECT_EQ(state.entries()[0].id, "team");
}

// Arrows walk the open days only; the ends hold; collapsing a day takes its
// entries out of the walk.
TEST_F(TimesPaneStateTest, ArrowKeysWalkOpenDays) {
  loadWith({entry("a", {2024, 3, 6}, 9), entry("b", {2024, 3, 5}, 9), entry("c", {2024, 3, 4}, 9)});
  EXPECT_EQ(selectionWalk({PaneKey::previous, PaneKey::next, PaneKey::next, PaneKey::previous}),
            (std::vector<std::string>{"c", "c", "c", "b"}));
  state.toggleDay("2024-03-05");
  EXPECT_EQ(state.selectedId(), std::nullopt);
  EXPECT_EQ(selectionWalk({PaneKey::next, PaneKey::next}), (std::vector<std::string>{"a", "c"}));
  state.cycleFilter();
  EXPECT_TRUE(state.collapsedDays().empty());
}

// Esc: the list's undo first, then the selection, then back to the calendar
// the day came from, then the pane closes.
TEST_F(TimesPaneStateTest, EscapeUnwindsStepByStep) {
  state.openDay({2024, 3, 14});
  backend.fetches.back().answer.resolve(
      std::vector<TimeEntry>{entry("a", {2024, 3, 14}, 9), entry("b", {2024, 3, 16}, 9)});
  state.shift(1);
  state.shift(1);
  EXPECT_EQ(state.anchorDay(), (Day{2024, 3, 16}));
  state.key(PaneKey::next, nullptr);
  EXPECT_EQ(state.selectedId(), "b");
  EXPECT_EQ(state.key(PaneKey::escape, [] { return true; }), KeyOutcome::handled);
  EXPECT_TRUE(state.selectedId());
  EXPECT_EQ(state.key(PaneKey::escape, [] { return false; }), KeyOutcome::handled);
  EXPECT_FALSE(state.selectedId());
  EXPECT_EQ(state.key(PaneKey::escape, nullptr), KeyOutcome::handled);
  EXPECT_EQ(state.filter(), TimeFilter::calendar);
  EXPECT_EQ(state.anchorDay().month, 3);
  EXPECT_EQ(state.key(PaneKey::escape, nullptr), KeyOutcome::close);
}

// A deletion the backend refuses brings the row back, still selected.
TEST_F(TimesPaneStateTest, RefusedDeleteRestoresTheRow) {
  loadWith({entry("a", {2024, 3, 6}, 9), entry("b", {2024, 3, 5}, 9)});
  state.key(PaneKey::next, nullptr);
  EXPECT_EQ(state.key(PaneKey::remove, nullptr), KeyOutcome::askDelete);
  auto refused = platform::start(state.remove("a"));
  EXPECT_EQ(state.entries().size(), 1u);
  backend.deletions.back().resolve(false);
  EXPECT_FALSE(refused.get());
  EXPECT_EQ(state.sorted()[0].id, "a");
  EXPECT_EQ(state.selectedId(), "a");

  auto done = platform::start(state.remove("b"));
  backend.deletions.back().resolve(true);
  EXPECT_TRUE(done.get());
  EXPECT_EQ(state.entries().size(), 1u);
}

}  // namespace
}  // namespace tamlo::times_pane
