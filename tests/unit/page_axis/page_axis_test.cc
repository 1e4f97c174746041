/*
 * Tests for pure paging and list-ordering rules. A continuous position runs over pages 0 to 4:
 * pageOf rounds it to a page, the reveal factors fade page elements along it, advance moves it by
 * a drag, and settle picks the page a released drag lands on. BackSwipe collects drags and decides
 * on end whether a pushed page closes. applyVisibleOrder and moveWithinVisible reorder only the
 * shown items of a list whose hidden items keep their slots. WidgetMemo builds a value through a
 * callback and reuses it while the key stays equal.
 */
#include "widgets/rules/page_axis.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <vector>

namespace tamlo {
namespace {

TEST(PageAxisTest, PageOfRoundsHalvesUpAndClamps) {
  // Halves round up rather than to even: 0.5, 1.5 and 2.5 give 1, 2 and 3. Anything outside 0 to 4
  // is clamped, and NaN gives page 0.
  const std::pair<double, int> cases[] = {{2.5, 3}, {2.49, 2}, {-0.3, 0}, {4.6, 4},  {1.5, 2},
                                          {0.5, 1}, {3.0, 3},  {-7, 0},   {1e300, 4}};
  for (const auto& [position, page] : cases) EXPECT_EQ(PageAxis::pageOf(position), page) << position;
  EXPECT_EQ(PageAxis::pageOf(std::numeric_limits<double>::quiet_NaN()), 0);
}

// Each factor is a linear ramp over one page step. Trash falls from 1 to 0 between 0 and 1.
// Vorlagen falls between 1 and 2, so 1.6 gives 0.4. Due rises between 2 and 3, and times rises
// between 3 and 4.
TEST(PageAxisTest, RevealFactors) {
  const struct {
    double position, trash, vorlagen, due, times;
  } cases[] = {
      {0.0, 1, 1, 0, 0},   {0.25, 0.75, 1, 0, 0}, {1.0, 0, 1, 0, 0},
      {1.6, 0, 0.4, 0, 0}, {2.0, 0, 0, 0, 0},     {2.5, 0, 0, 0.5, 0},
      {3.0, 0, 0, 1, 0},   {3.75, 0, 0, 1, 0.75}, {4.0, 0, 0, 1, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.position);
    EXPECT_DOUBLE_EQ(PageAxis::trashAt(c.position), c.trash);
    EXPECT_DOUBLE_EQ(PageAxis::vorlagenAt(c.position), c.vorlagen);
    EXPECT_DOUBLE_EQ(PageAxis::dueAt(c.position), c.due);
    EXPECT_DOUBLE_EQ(PageAxis::timesAt(c.position), c.times);
  }
}

TEST(PageAxisTest, Advance) {
  // The position moves by minus dx over width, so 100 of 400 gives 2 - 0.25 = 1.75. A width of
  // zero or below, or a NaN dx, leaves it unchanged, and the result is clamped to 0 to 4.
  EXPECT_DOUBLE_EQ(PageAxis::advance(2, 100, 400), 1.75);
  EXPECT_DOUBLE_EQ(PageAxis::advance(2, -200, 400), 2.5);
  EXPECT_DOUBLE_EQ(PageAxis::advance(2, 0, 0), 2);
  EXPECT_DOUBLE_EQ(PageAxis::advance(2.3, 50, -10), 2.3);
  EXPECT_DOUBLE_EQ(PageAxis::advance(0.2, 1000, 400), 0);
  EXPECT_DOUBLE_EQ(PageAxis::advance(3.9, -1000, 400), 4);
  EXPECT_DOUBLE_EQ(PageAxis::advance(2, std::numeric_limits<double>::quiet_NaN(), 400), 2);
}

TEST(PageAxisTest, Settle) {
  const struct {
    int start;
    double position, velocity;
    int page;
  } cases[] = {
      {2, 2.35, 0, 2},   {2, 2.45, 0, 3},  {2, 1.55, 0, 1},   {2, 2.4, 0, 2},   {2, 2.0, 0, 2},
      {2, 2.1, -301, 3}, {2, 2.1, 301, 1}, {2, 2.9, -300, 3}, {2, 2.9, 300, 3}, {4, 4.0, -1000, 4},
      {0, 0.2, 500, 0},  {0, 0.0, 0, 0},   {4, 3.5, 0, 3},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(PageAxis::settle(c.start, c.position, c.velocity), c.page)
        << "start " << c.start << " at " << c.position << " velocity " << c.velocity;
  }
}

using Item = std::shared_ptr<std::string>;

// Each name gets its own shared_ptr, so the list helpers compare items by identity, not by text.
std::vector<Item> items(std::initializer_list<const char*> names) {
  std::vector<Item> out;
  for (const char* n : names) out.push_back(std::make_shared<std::string>(n));
  return out;
}

std::string names(const std::vector<Item>& list) {
  std::string out;
  for (const auto& i : list) out += *i;
  return out;
}

// A pushed page closes on a rightward swipe past a quarter of its width or
// a rightward fling; a leftward one never closes it.
TEST(BackSwipeTest, ClosesPastAQuarterOrOnARightwardFling) {
  struct Case {
    std::vector<double> drags;
    double velocity;
    bool closes;
  };
  // A close needs the summed drag to pass a quarter: 60 + 41 = 101 > 100. A rightward speed must
  // exceed 300, and 200 - 150 nets only 50.
  const std::vector<Case> cases{
      {{100}, 0, false},      {{101}, 0, true},        {{60, 41}, 0, true},  // width 400: 100 is a quarter
      {{20}, 300, false},     {{20}, 301, true},       {{-200}, 0, false},
      {{-150}, -2000, false}, {{200, -150}, 0, false},
  };
  for (const auto& c : cases) {
    BackSwipe s;
    for (double dx : c.drags) s.drag(dx, 400);
    EXPECT_EQ(s.end(c.velocity), c.closes) << ::testing::PrintToString(c.drags) << " at " << c.velocity;
    // Both a closing and a non-closing end reset the share to zero.
    EXPECT_EQ(s.fraction(), 0) << "an end starts the next swipe afresh";
  }
  BackSwipe s;
  s.drag(300, 0);  // no width yet: no share
  s.drag(300, 400);
  // The 300 of 400 would close the page, but cancel discards it, so the end that follows sees
  // nothing.
  s.cancel();
  EXPECT_FALSE(s.end(0));
}

TEST(VisibleOrder, ApplyKeepsHiddenItemsInTheirSlots) {
  auto full = items({"a", "X", "b", "Y", "c"});
  const Item a = full[0], b = full[2], c = full[4];
  // Only the visible slots 0, 2 and 4 are rewritten, in the given order, while X and Y stay at 1
  // and 3.
  applyVisibleOrder(full, std::vector<Item>{c, a, b});
  EXPECT_EQ(names(full), "cXaYb");

  applyVisibleOrder(full, std::vector<Item>{});
  EXPECT_EQ(names(full), "cXaYb");

  // A caller that hands items foreign to the list (or one twice) can never
  // drop or duplicate a node of the list.
  const Item stranger = std::make_shared<std::string>("s");
  // The stranger is ignored and b is placed once. b and c fill the first and last visible slots,
  // and a, which is not named, stays in the middle one.
  applyVisibleOrder(full, std::vector<Item>{stranger, b, b, c});
  EXPECT_EQ(names(full), "bXaYc");
  EXPECT_EQ(full.size(), 5u);
}

TEST(VisibleOrder, WorksOnOwningAndRawPointers) {
  std::vector<std::unique_ptr<std::string>> full;
  for (const char* n : {"a", "X", "b", "c"}) full.push_back(std::make_unique<std::string>(n));
  std::vector<std::string*> visible = {full[0].get(), full[2].get(), full[3].get()};
  // The owning list and the raw-pointer view agree by address. Moving c to gap 0 puts it into a's
  // slot, and a and b shift into the later visible slots.
  moveWithinVisible(full, visible, 2, 0);
  std::string order;
  for (const auto& p : full) order += *p;
  EXPECT_EQ(order, "cXab");
}

// The target is a gap between visible items, from 0 before the first to 3 after the last. Gaps 1
// and 2 both sit next to item 1, so moving it there changes nothing. A target past 3 clamps, and a
// source outside 0 to 2 is a no-op.
TEST(VisibleOrder, MoveWithinVisibleUsesGapIndices) {
  const struct {
    int from, to;
    const char* visibleAfter;
    const char* fullAfter;
  } cases[] = {
      {0, 3, "bca", "bXcYa"},                            // drop after the last
      {2, 0, "cab", "cXaYb"},  {1, 2, "abc", "aXbYc"},   // the target equals from: nothing changes
      {1, 1, "abc", "aXbYc"},  {0, 99, "bca", "bXcYa"},  // clamped
      {3, 0, "abc", "aXbYc"},                            // from outside the visible list
      {-1, 0, "abc", "aXbYc"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.from) + " -> " + std::to_string(c.to));
    auto full = items({"a", "X", "b", "Y", "c"});
    std::vector<Item> visible = {full[0], full[2], full[4]};
    moveWithinVisible(full, visible, c.from, c.to);
    EXPECT_EQ(names(visible), c.visibleAfter);
    EXPECT_EQ(names(full), c.fullAfter);
  }
}

TEST(WidgetMemoTest, BuildsOncePerKey) {
  WidgetMemo<std::string, int> memo;
  int builds = 0;
  const auto build = [&builds] { return ++builds; };
  EXPECT_EQ(memo.get("body", build), 1);
  EXPECT_EQ(memo.get(std::string("bo") + "dy", build), 1);  // equal by value
  EXPECT_EQ(memo.get("other", build), 2);
  // Going back to "body" builds again, so only the most recent key's value is kept.
  EXPECT_EQ(memo.get("body", build), 3);
  EXPECT_EQ(builds, 3);
}

}  // namespace
}  // namespace tamlo
