// The pickers on their real widgets inside the app shell: a click answers
// and writes the node, dismissing answers nothing, and the custom editors
// change the rule or colours they stand for.
#include <gtest/gtest.h>

#include <gtkmm.h>

#include "l10n/app_texts.h"
#include "pickers/billable_sheet.h"
#include "pickers/gradient_color_sheet.h"
#include "pickers/recurrence_sheet.h"
#include "platform/clock.h"
#include "support/gtk_ready.h"
#include "support/run_loop.h"
#include "support/widget_tree.h"
#include "ui/support/shell_window.h"
#include "widgets/app_shell.h"

namespace tamlo::pickers {
namespace {

using tamlo::testing::findNamed;

// Each test gets a 700 x 800 shell on a fake clock; the drain in SetUp lets it lay out before any
// sheet opens.
class PickersSheetTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!testing::gtkReady()) GTEST_SKIP() << "no display";
    window = std::make_unique<Gtk::Window>();
    shell = &testing::showShell(*window, clock, {700, 800}, "page");
    testing::drainMainContext();
  }
  void TearDown() override { window.reset(); }

  // requireNamed and clickNamed look widgets up inside the shell by name.
  Gtk::Widget& named(const std::string& name) { return testing::requireNamed(*shell, name); }
  void click(const std::string& name) { testing::clickNamed(*shell, name); }

  platform::FakeClock clock;
  std::unique_ptr<Gtk::Window> window;
  widgets::AppShell* shell = nullptr;
};

TEST_F(PickersSheetTest, RecurrenceCustomEditorBuildsTheRule) {
  auto task = TodoNode::make("t", "Task", false);
  // 10:00 on a Tuesday, so the next 09:00 anchor falls on Wednesday.
  const int64_t now = LocalDateTime::of(2026, 6, 9, 10).epochMs();  // Tuesday, after nine
  std::optional<bool> answer;
  pickAndApplyRecurrence(*shell, task, now, false, [&](bool changed) { answer = changed; });
  click("tamlo-recur-preset-6");  // custom
  // Minus starts insensitive while the interval is 1; one plus click makes it 2.
  EXPECT_FALSE(named("tamlo-recur-minus").get_sensitive());
  click("tamlo-recur-plus");
  EXPECT_EQ(dynamic_cast<Gtk::Label&>(named("tamlo-recur-every")).get_text(),
            ui::texts().recurIntervalLabel());
  // The interval stands in bold between its buttons.
  EXPECT_EQ(dynamic_cast<Gtk::Label&>(named("tamlo-recur-interval")).get_label(), "<b>2</b>");
  auto& days = dynamic_cast<Gtk::Container&>(named("tamlo-recur-days"));
  // The editor starts with the anchor's weekday, and child 4 adds Friday, which gives days {3, 5}
  // in the expected rule.
  dynamic_cast<Gtk::Button*>(days.get_children()[4])->clicked();  // add Friday
  testing::drainMainContext();
  click("tamlo-recur-apply");
  ASSERT_EQ(answer, true);
  // Applying answers true, stores weekly every 2 weeks on days 3 and 5, moves dueAt to the first
  // fitting date and closes the sheet.
  EXPECT_EQ(task->recurrence, Recurrence(RecurFreq::weekly, 2, {3, 5}).encode());
  // The anchor was 09:00 the next day, a Wednesday: the first fitting date.
  EXPECT_EQ(task->dueAt, LocalDateTime::of(2026, 6, 10, 9).epochMs());
  EXPECT_FALSE(shell->sheetOpen());

  answer.reset();
  // Reopening shows the stored rule as custom, and with the team flag false there is no reset.
  // Escape answers false and leaves the rule as it was.
  pickAndApplyRecurrence(*shell, task, now, false, [&](bool changed) { answer = changed; });
  EXPECT_TRUE(findNamed(*shell, "tamlo-recur-custom"));  // the stored rule opens as custom
  EXPECT_FALSE(findNamed(*shell, "tamlo-recur-reset"));  // not owned by a team
  shell->handleEscape();
  testing::drainMainContext();
  EXPECT_EQ(answer, false);
  EXPECT_EQ(task->recurrence, Recurrence(RecurFreq::weekly, 2, {3, 5}).encode());
}

// The row reads as one phrase in every language: a label that agrees with no
// number, the number, and the unit in the form that number takes.
TEST_F(PickersSheetTest, RecurrenceRowReadsRightInEachLanguage) {
  // Each case sets the locale, opens custom, picks the unit by its combo index and clicks plus
  // interval - 1 times from 1. The row is the label, the plain interval text and the unit, joined
  // by spaces, so "21 dan" and "2 tjedna" show the form each number takes.
  struct Case {
    const char* language;
    int unit;  // daily, weekly, monthly, yearly
    int interval;
    const char* row;
  };
  const Case cases[] = {
      {"hr", 3, 1, "Interval: 1 godina"},
      {"hr", 0, 21, "Interval: 21 dan"},
      {"hr", 1, 2, "Interval: 2 tjedna"},
      {"de", 0, 1, "Intervall: 1 Tag"},
      {"fr", 1, 2, "Intervalle\u00A0: 2 semaines"},
      {"hu", 0, 3, "Időköz: 3 nap"},
      {"el", 2, 1, "Διάστημα: 1 μήνας"},
      {"pl", 2, 5, "Odstęp: 5 miesięcy"},
      {"en", 3, 2, "Interval: 2 years"},
  };
  for (const auto& c : cases) {
    ui::setTextsLocale(c.language);
    auto task = TodoNode::make("t", "Task", false);
    pickAndApplyRecurrence(*shell, task, LocalDateTime::of(2026, 6, 9, 10).epochMs(), false, [](bool) {});
    click("tamlo-recur-preset-6");  // custom
    dynamic_cast<Gtk::ComboBoxText&>(named("tamlo-recur-freq")).set_active(c.unit);
    testing::drainMainContext();
    for (int i = 1; i < c.interval; ++i) click("tamlo-recur-plus");
    const std::string row = dynamic_cast<Gtk::Label&>(named("tamlo-recur-every")).get_text() + " " +
                            dynamic_cast<Gtk::Label&>(named("tamlo-recur-interval")).get_text() + " " +
                            dynamic_cast<Gtk::ComboBoxText&>(named("tamlo-recur-freq")).get_active_text();
    EXPECT_EQ(row, c.row) << c.language;
    // Escape closes the sheet, so every case opens a fresh one.
    shell->handleEscape();
    testing::drainMainContext();
  }
  // The locale is set back to "de" so later tests do not see the last case's language.
  ui::setTextsLocale("de");
}
// The root is billable and the task is not. Closing the sheet answers false and leaves the task
// alone; picking option 0 (inherit) answers true while task->billable stays false.
TEST_F(PickersSheetTest, BillableClickAnswersAndDismissLeavesTheNode) {
  auto root = makeEmptyRoot();
  root->billable = true;
  auto task = TodoNode::make("t", "Task", false);
  task->billable = false;
  root->children.push_back(task);
  std::optional<bool> answer;
  pickAndApplyBillable(*shell, task, root, [&](bool changed) { answer = changed; });
  // The check amounts to named() having found the sheet.
  EXPECT_EQ(named("tamlo-billable-sheet").get_name(), "tamlo-billable-sheet");
  shell->closeSheet();
  testing::drainMainContext();
  EXPECT_EQ(answer, false);
  EXPECT_EQ(task->billable, false);

  pickAndApplyBillable(*shell, task, root, [&](bool changed) { answer = changed; });
  click("tamlo-billable-option-0");  // inherit
  EXPECT_EQ(answer, true);
  EXPECT_FALSE(task->billable);
}

// With only currentTop given, the custom section opens and apply returns that colour as both top
// and bottom. Without currentTop the section stays hidden, and Escape answers with no result.
TEST_F(PickersSheetTest, GradientCustomSectionAndApply) {
  std::optional<GradientPickResult> result;
  bool answered = false;
  GradientSheetArgs args{"Choose color", 2, 0xFF204060, std::nullopt, "From", "To", "Apply"};
  showGradientColorPicker(*shell, args, [&](std::optional<GradientPickResult> r) {
    answered = true;
    result = r;
  });
  EXPECT_TRUE(named("tamlo-gradient-custom").get_visible());  // custom colours open it
  click("tamlo-gradient-apply");
  ASSERT_TRUE(answered && result);
  EXPECT_EQ(result->customTop, 0xFF204060u);
  EXPECT_EQ(result->customBottom, 0xFF204060u);

  answered = false;
  args.currentTop.reset();
  showGradientColorPicker(*shell, args, [&](std::optional<GradientPickResult> r) {
    answered = true;
    result = r;
  });
  EXPECT_FALSE(named("tamlo-gradient-custom").get_visible());
  shell->handleEscape();
  testing::drainMainContext();
  EXPECT_TRUE(answered);
  EXPECT_FALSE(result);
}

}  // namespace
}  // namespace tamlo::pickers
