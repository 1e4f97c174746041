// What the list asks of the tasks pane around a timer, in a real shell in
// this process: a start scrolls the list to its top (the task now stands
// first) and asks the pane to focus the task, which it does once shown; a
// request while shown brings a far row into view; a stop drops the focus.
#include <gtest/gtest.h>
#include <gtkmm.h>

#include <string>
#include <vector>

#include "list/todo_list_page.h"
#include "support/run_loop.h"
#include "support/team_list_shell.h"
#include "support/widget_tree.h"
#include "tasks_pane/tasks_pane_widget.h"
#include "times/time_tracking_service.h"
#include "unit/times/fake_time_entry_backend.h"
#include "widgets/rules/page_axis.h"

namespace tamlo {
namespace {

using tamlo::testing::drain;
using tamlo::testing::shownNamed;

bool drainUntil(const std::function<bool()>& done) {
  return tamlo::testing::spinUntil(done, 3000);
}

class TasksPaneFocusTest : public tamlo::testing::TeamListShellTest {
 protected:
  void SetUp() override {
    TeamListShellTest::SetUp();
    if (IsSkipped()) return;
    root = makeEmptyRoot();
    for (int i = 0; i < 40; ++i) {
      auto task = TodoNode::make(TodoNode::newId(), "Task " + std::to_string(i), false);
      task->createdBy = "me";
      root->children.push_back(task);
      root->globalOrder.push_back(task->id);
    }
    ListPorts ports;
    ports.timer.tracker = &tracker;
    openShell(800, 700, root, {}, std::move(ports));
    ListSession session;
    session.signedIn = session.profileLoaded = true;
    session.userId = "me";
    page->setSession(session);
    TasksPaneWidget::Options paneOptions;
    paneOptions.userId = [] { return std::optional<std::string>("me"); };
    paneOptions.services.timer = &tracker;
    pane = attachTasksPane(*page, paneOptions, deps());
    drain();
  }

  bool paneShows(const TodoNodePtr& task) {
    Gtk::Widget* row = shownNamed(*pane, "tamlo-row-" + task->text);
    return row && row->get_mapped();
  }

  std::shared_ptr<platform::PreferenceStore> timerPrefs = platform::makeInMemoryPreferenceStore();
  tamlo::testing::FakeTimeEntryBackend timeBackend{clock};
  std::unique_ptr<times::TimerWriteStore> timerWrites = times::makePreferenceTimerWriteStore(*timerPrefs);
  times::TimeTrackingService tracker{timeBackend, clock, *timerPrefs, *timerWrites};
  TasksPaneWidget* pane = nullptr;
  TodoNodePtr root;
};

TEST_F(TasksPaneFocusTest, ATimerStartGoesToTheListsTopAndThePaneFocusesItsTask) {
  auto list = page->verticalAdjustment();
  ASSERT_TRUE(drainUntil([&] { return list->get_upper() > list->get_page_size() + 200; }));
  list->set_value(list->get_upper() - list->get_page_size());
  const TodoNodePtr last = root->children.back();
  platform::spawn(page->state().startTimer(last), "start");
  ASSERT_TRUE(drainUntil([&] { return root->children.front() == last && list->get_value() == 0; }));
  EXPECT_EQ(page->state().highlightedId(), last->id);
  // Out of view the pane only notes the request; shown, it focuses the task.
  EXPECT_FALSE(pane->state().highlightedId);
  ASSERT_TRUE(moveAxisTo(PageAxis::kDue));
  EXPECT_EQ(pane->state().highlightedId, last->id);

  // Asked while shown: the far row comes into view highlighted.
  const TodoNodePtr far = root->children.back();
  ASSERT_FALSE(paneShows(far));
  page->state().requestDueFocus(far->id);
  ASSERT_TRUE(drainUntil([&] { return pane->state().highlightedId == far->id && paneShows(far); }));
  // The same task asked again after the highlight moved on is focused again.
  pane->state().focusTask(last->id);
  ASSERT_TRUE(drainUntil([&] { return paneShows(last); }));
  page->state().requestDueFocus(far->id);
  ASSERT_TRUE(drainUntil([&] { return pane->state().highlightedId == far->id && paneShows(far); }));

  // The stop drops the focus.
  platform::spawn(page->state().stopTimer(), "stop");
  EXPECT_TRUE(drainUntil([&] { return !pane->state().highlightedId; }));
}

}  // namespace
}  // namespace tamlo
