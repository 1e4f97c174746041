// The list state's ports and navigator for tests: every road a test may set
// after the state is made, a timer that records its calls, and a session
// changed in place.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "list/list_ports.h"
#include "list/todo_list_state.h"
#include "teams/team_access.h"
#include "times/time_tracker.h"

namespace tamlo::test {

class FakeTimeTracker : public TimeTracker {
 public:
  const std::optional<models::TimeEntry>& activeEntry() const override { return entry; }
  platform::Task<std::optional<models::TimeEntry>> startTimer(TodoNodePtr task, TodoNodePtr, std::string user,
                                                              std::optional<bool> billable,
                                                              std::optional<std::string> comment) override {
    record("start " + (task ? task->id : std::string()));
    lastStart = {billable, std::move(comment), std::move(user)};
    co_return started;
  }
  platform::Task<std::optional<models::TimeEntry>> pauseTimer() override {
    record("pause");
    co_return std::nullopt;
  }
  platform::Task<std::optional<models::TimeEntry>> resumeTimer() override {
    record("resume");
    co_return std::nullopt;
  }
  platform::Task<std::optional<models::TimeEntry>> stopTimer() override {
    record("stop");
    entry.reset();
    co_return stopped;
  }
  platform::Task<bool> setActiveBillable(bool) override { co_return true; }
  // As the service tells its listeners of a change or a tick.
  void changed() { notifyListeners(); }

  std::optional<models::TimeEntry> entry;
  // What a start and a stop give back; none: nothing stored.
  std::optional<models::TimeEntry> started, stopped;
  struct StartArgs {
    std::optional<bool> billable;
    std::optional<std::string> comment;
    std::string userId;
  } lastStart;
  std::vector<std::string> calls;
  std::function<void(const std::string&)> onCall;  // also told of each call

 private:
  void record(const std::string& call) {
    calls.push_back(call);
    if (onCall) onCall(call);
  }
};

// The defaults do what a page without the road does.
class TestNavigator : public ListNavigator {
 public:
  void openList(TodoNodePtr n) override {
    if (onOpenList) onOpenList(std::move(n));
  }
  bool opensDetail() const override { return static_cast<bool>(onOpenDetail); }
  void openDetail(TodoNodePtr n, theme::Argb color) override {
    if (onOpenDetail) onOpenDetail(std::move(n), color);
  }
  bool goBack() override { return onGoBack && onGoBack(); }
  void showPane(int page) override {
    if (onShowPane) onShowPane(page);
  }
  void pickTheme(TodoNodePtr n) override {
    if (onPickTheme) onPickTheme(std::move(n));
  }
  bool picksRecurrence() const override { return static_cast<bool>(onPickRecurrence); }
  void pickRecurrence(TodoNodePtr n) override {
    if (onPickRecurrence) onPickRecurrence(std::move(n));
  }
  bool themeChanged(int64_t index) override {
    if (!onThemeChanged) return false;
    onThemeChanged(index);
    return true;
  }
  void stateChanged() override {
    if (onStateChanged) onStateChanged();
  }
  void scrollToHighlight() override { scrolls.push_back("to the highlight"); }
  void scrollToTop(double durationMs) override {
    scrolls.push_back("to the top in " + std::to_string(static_cast<int>(durationMs)) + " ms");
  }

  std::function<void(TodoNodePtr)> onOpenList, onPickTheme, onPickRecurrence;
  std::function<void(TodoNodePtr, theme::Argb)> onOpenDetail;
  std::function<bool()> onGoBack;
  std::function<void(int)> onShowPane;
  std::function<void(int64_t)> onThemeChanged;
  std::function<void()> onStateChanged;
  std::vector<std::string> scrolls;
};

// Ports that read the roads below at each use, so that a test sets them
// after the state is made. withTimer: a timer service is there.
struct ListTestPorts {
  ListPorts ports(const TeamService& teams, std::shared_ptr<SnackMessenger> messenger,
                  bool withTimer = false) {
    ListPorts p;
    p.messenger = std::move(messenger);
    if (withTimer) {
      p.timer.tracker = &tracker;
      p.timer.askStart = [this](TodoNodePtr task) -> platform::Task<std::optional<TimerStartChoice>> {
        if (!askStart) co_return TimerStartChoice{};
        co_return co_await askStart(std::move(task));
      };
    }
    p.permissions.canEditNode = [this, &teams](const TodoNode& n) {
      return canEditNode ? canEditNode(n) : teams.canEditNode(n);
    };
    p.permissions.canEditOwnedBy = [this](const std::string& team) {
      return canEditOwnedBy && canEditOwnedBy(team);
    };
    p.confirm = [this](ConfirmRequest request) -> platform::Task<bool> {
      if (!confirm) co_return true;
      co_return co_await confirm(std::move(request));
    };
    p.badges.counts = [this](const std::string& id) {
      return badgeCounts ? badgeCounts(id) : TaskBadgeCounts{};
    };
    p.badges.memberLabel = [this](const std::string& team, const std::string& user) {
      return memberLabel ? memberLabel(team, user) : std::nullopt;
    };
    p.texts = [this] { return texts; };
    return p;
  }

  // Unset: the team service's answer, as without the port.
  std::function<bool(const TodoNode&)> canEditNode;
  std::function<bool(const std::string&)> canEditOwnedBy;
  std::function<platform::Task<bool>(ConfirmRequest)> confirm;
  std::function<TaskBadgeCounts(const std::string&)> badgeCounts;
  std::function<std::optional<std::string>(const std::string&, const std::string&)> memberLabel;
  std::shared_ptr<const l10n::AppLocalizations> texts;
  // Unset: the timer starts with neither a comment nor a billable choice.
  std::function<platform::Task<std::optional<TimerStartChoice>>(TodoNodePtr)> askStart;
  FakeTimeTracker tracker;
  std::shared_ptr<TestNavigator> navigator = std::make_shared<TestNavigator>();
};

// Changes one part of the state's session.
template <typename Change>
void changeSession(TodoListPageState& state, Change change) {
  ListSession session = state.session();
  change(session);
  state.setSession(std::move(session));
}

}  // namespace tamlo::test
